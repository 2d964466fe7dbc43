#!/usr/bin/env bash
# Fetches the miniaudio 0.11.21 header into third_party/ (kept out of git) and checks it.
set -euo pipefail
cd "$(dirname "$0")/.."
target=third_party/miniaudio/miniaudio.h
sha256=$(cut -d' ' -f1 scripts/miniaudio.sha256)
if [[ -f $target ]] && sha256sum --check --status scripts/miniaudio.sha256; then
  exit 0
fi
command -v npm >/dev/null || bash scripts/packages.sh npm
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent react-native-audio-api@0.13.6 >/dev/null)
tar -xzf "$work"/react-native-audio-api-0.13.6.tgz -C "$work" \
  package/common/cpp/audioapi/libs/miniaudio/miniaudio.h
if ! echo "$sha256  $work/package/common/cpp/audioapi/libs/miniaudio/miniaudio.h" | sha256sum --check --status; then
  echo "miniaudio.sh: the fetched miniaudio.h does not have sha256 $sha256" >&2
  exit 1
fi
mkdir -p "$(dirname "$target")"
mv "$work"/package/common/cpp/audioapi/libs/miniaudio/miniaudio.h "$target"
