#!/usr/bin/env bash
# Builds a speaker-library fuzz target with clang (libFuzzer + AddressSanitizer + UBSan) and runs it.
#   tests/fuzz/run_speaker.sh answer|topology [seconds=300] [extra libFuzzer flags...]
# "answer" reads what a speaker answers to an action (and its faults), "topology" reads household descriptions.
# Needs clang and libclang-rt-14-dev. Output and the corpus go to ${FUZZ_DIR:-/tmp/mirelune-fuzz-speaker-<target>}.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
target="${1:?answer or topology}"
shift
seconds="${1:-300}"
shift || true
case "$target" in
  answer) sources=(soap.cpp speakererrors.cpp speakerxml.cpp upnperrors.cpp) ;;
  topology) sources=(topologyreader.cpp speakeraddress.cpp speakererrors.cpp speakerxml.cpp upnperrors.cpp) ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
out="${FUZZ_DIR:-/tmp/mirelune-fuzz-speaker-$target}"
mkdir -p "$out/corpus"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fPIC
       -DQT_NO_KEYWORDS -DQT_NO_CAST_FROM_ASCII -DQT_USE_QSTRINGBUILDER -DQT_NO_URL_CAST_FROM_STRING
       -I"$root/src" $(pkg-config --cflags Qt6Core))
clang++ "${flags[@]}" "$here/fuzz_speaker$target.cpp" "${sources[@]/#/$root/src/speaker/}" "$root/src/core/apperror.cpp" \
  $(pkg-config --libs Qt6Core) -o "$out/fuzz_speaker$target"

env='<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
end='</s:Body></s:Envelope>'
if [ "$target" = answer ]; then
  printf '%s' "$env"'<u:GetPositionInfoResponse xmlns:u="urn:schemas-upnp-org:service:AVTransport:1"><Track>1</Track><TrackDuration>0:03:00</TrackDuration><TrackMetaData>&lt;DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/"&gt;&lt;item&gt;&lt;/item&gt;&lt;/DIDL-Lite&gt;</TrackMetaData><TrackURI>http://h/a.mp3</TrackURI><RelTime><![CDATA[0:00:10]]></RelTime></u:GetPositionInfoResponse>'"$end" > "$out/corpus/seed-answer"
  printf '%s' "$env"'<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>701</errorCode><errorDescription>Transition not available</errorDescription></UPnPError></detail></s:Fault>'"$end" > "$out/corpus/seed-fault"
  printf '%s' '<!DOCTYPE s [<!ENTITY a "x">]>'"$env"'&a;'"$end" > "$out/corpus/seed-doctype"
else
  printf '%s' '<ZoneGroupState><ZoneGroups><ZoneGroup Coordinator="RINCON_B01400" ID="RINCON_B01400:4"><ZoneGroupMember UUID="RINCON_B01400" Location="http://10.0.0.2:1400/xml/device_description.xml" ZoneName="Living" HTSatChanMapSet="RINCON_B01400:LF,RF;RINCON_C01400:LR;RINCON_D01400:RR"><Satellite UUID="RINCON_D01400" Location="http://10.0.0.4:1400/x" Invisible="1"/><Satellite UUID="RINCON_C01400" Location="http://10.0.0.3:1400/x" Invisible="1"/></ZoneGroupMember></ZoneGroup><ZoneGroup Coordinator="RINCON_A01400" ID="RINCON_A01400:1"><ZoneGroupMember UUID="RINCON_E01400" Location="http://10.0.0.5:1400/x" ZoneName="Kitchen" ChannelMapSet="RINCON_A01400:LF,LF;RINCON_E01400:RF,RF" Invisible="1"/><ZoneGroupMember UUID="RINCON_A01400" Location="http://10.0.0.1:1400/x" ZoneName="Kitchen" IsZoneBridge="1"/></ZoneGroup></ZoneGroups></ZoneGroupState>' > "$out/corpus/seed-household"
  printf '%s' '<Z><ZoneGroup Coordinator="x" ID="y">text<ZoneGroupMember UUID="x" Location="http://1.2.3.4:1400/"/></ZoneGroup><!-- c --></Z>' > "$out/corpus/seed-bare"
fi
cd "$out"
exec ./fuzz_speaker"$target" -max_total_time="$seconds" -print_final_stats=1 -max_len=65536 "$@" corpus
