#!/usr/bin/env bash
# Places the speech model at resources/ggml-tiny.en.bin: the official tiny.en file at a pinned
# revision, accepted only when its SHA-256 matches. Without a network that reaches the model's
# host it says so and goes on: talkback then answers "Failed to load speech model: ...".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
model="$root/resources/ggml-tiny.en.bin"
sha256=921e4cf8686fdd993dcd081a5da5b6c365bfde1162e72b08d75ac75289920b1f
url=https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-tiny.en.bin

if [ -f "$model" ] && echo "$sha256  $model" | sha256sum --check --status; then
  exit 0
fi
partial="$model.partial"
rm -f "$partial"
if curl --fail --silent --show-error --location --connect-timeout 10 --max-time 600 -o "$partial" "$url" 2>/dev/null \
   && echo "$sha256  $partial" | sha256sum --check --status; then
  mv "$partial" "$model"
  echo "fetch-speech-model: placed the tiny.en speech model in resources/" >&2
  exit 0
fi
rm -f "$partial"
echo "fetch-speech-model: the speech model could not be downloaded here (no network to its host, or a checksum" \
     "mismatch); talkback will answer \"Failed to load speech model\" until resources/ggml-tiny.en.bin is placed" >&2
exit 0
