#!/usr/bin/env python3
"""Signs in a development user on a local reference backend and starts (or joins) the HLS mirror of a station.

    mirror.py BASE_URL USER PASSWORD STATION_URL [--keepalive]

Prints the playlist URL on the first line. With --keepalive it then stays running and keeps the mirror alive every
15 s until it is killed. Loopback only: the scripts that use it start the server themselves."""
import base64, hashlib, json, secrets, sys, time, urllib.parse, urllib.request


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args):
        return None


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def sign_in(base, user, password):
    opener = urllib.request.build_opener(NoRedirect)
    verifier = b64url(secrets.token_bytes(32))
    redirect = "http://localhost:55555"
    params = {"client_id": "mirelune-desktop", "response_type": "code", "redirect_uri": redirect,
              "scope": "openid profile email offline_access", "state": b64url(secrets.token_bytes(8)),
              "code_challenge": b64url(hashlib.sha256(verifier.encode()).digest()), "code_challenge_method": "S256"}
    form = dict(params, username=user, password=password, action="signin")
    try:
        opener.open(base + "/oauth/v2/authorize", urllib.parse.urlencode(form).encode())
        raise SystemExit("sign-in did not redirect")
    except urllib.error.HTTPError as e:
        if e.code != 302:
            raise SystemExit(f"sign-in failed: HTTP {e.code}")
        code = urllib.parse.parse_qs(urllib.parse.urlparse(e.headers["Location"]).query)["code"][0]
    token = {"grant_type": "authorization_code", "client_id": "mirelune-desktop", "code": code,
             "redirect_uri": redirect, "code_verifier": verifier}
    with urllib.request.urlopen(base + "/oauth/v2/token", urllib.parse.urlencode(token).encode()) as reply:
        return json.load(reply)["access_token"]


def post(base, path, token, body):
    request = urllib.request.Request(base + path, json.dumps(body).encode(), method="POST",
                                     headers={"Authorization": "Bearer " + token, "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=60) as reply:
        return json.load(reply)


def main():
    base, user, password, station = sys.argv[1:5]
    token = sign_in(base, user, password)
    started = post(base, "/api/radio/hls/start", token, {"url": station})
    print(started["playlistUrl"], flush=True)
    if "--keepalive" in sys.argv:
        while True:
            time.sleep(15)
            post(base, f"/api/radio/hls/{started['stationKey']}/keepalive", token, {})


if __name__ == "__main__":
    main()
