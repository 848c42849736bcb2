# Build settings compiled into the program. The defaults point at the reference backend on this machine.
set(MIRELUNE_API_BASE_URL "http://127.0.0.1:8787" CACHE STRING "Origin of the backend API (https, or http for loopback only)")
set(MIRELUNE_OIDC_ISSUER "http://127.0.0.1:8787" CACHE STRING "Origin of the OpenID Connect identity provider")
set(MIRELUNE_OIDC_CLIENT_ID "mirelune-desktop" CACHE STRING "OpenID Connect client id")
set(MIRELUNE_OIDC_REVOCATION_PATH "" CACHE STRING
    "Path of the identity provider's token revocation endpoint (RFC 7009), such as /oauth/v2/revoke; empty when it has none")
set(MIRELUNE_CRASH_ENDPOINT "http://127.0.0.1:8787/api/crash-reports" CACHE STRING "Where crash reports are sent")
set(MIRELUNE_STORE_URL "https://mirelune.app/download" CACHE STRING "Where users get a new version")
set(MIRELUNE_WEBSITE_URL "https://mirelune.app" CACHE STRING "The project's web site")

function(mirelune_check_base_url value what)
  if(NOT value MATCHES "^https://[^/]+$" AND NOT value MATCHES "^http://(127\\.[0-9.]+|localhost|\\[::1\\])(:[0-9]+)?$")
    message(FATAL_ERROR "${what} must be an https origin without a path (plain http only for loopback hosts): ${value}")
  endif()
endfunction()
mirelune_check_base_url("${MIRELUNE_API_BASE_URL}" "MIRELUNE_API_BASE_URL")
mirelune_check_base_url("${MIRELUNE_OIDC_ISSUER}" "MIRELUNE_OIDC_ISSUER")
