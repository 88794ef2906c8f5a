#!/bin/bash
# Places the speech model ggml-tiny.en.bin: the official tiny.en file at a pinned revision, accepted
# only when its SHA-256 matches. Run from a source tree it fills resources/ (set-up calls it there and
# goes on without it); installed as ombrix-fetch-speech-model it fills the user's data folder, or with
# --system (the default for root) /usr/local/share/ombrix. Ombrix searches all three. Without a
# network that reaches the model's host it says so and fails: talkback then answers
# "Failed to load speech model: ...".
set -euo pipefail
name=$(basename "$0")
here=$(cd "$(dirname "$0")" && pwd)
sha256=921e4cf8686fdd993dcd081a5da5b6c365bfde1162e72b08d75ac75289920b1f
url=https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-tiny.en.bin

user_folder="${XDG_DATA_HOME:-$HOME/.local/share}/com.ombrix.toolbar"
system_folder=/usr/local/share/ombrix
if [ -f "$here/../CMakeLists.txt" ] && [ -d "$here/../resources" ]; then
  folder=$(cd "$here/../resources" && pwd)
elif [ "$(id -u)" -eq 0 ]; then
  folder=$system_folder
else
  folder=$user_folder
fi
case "${1:-}" in
  "") ;;
  --user) folder=$user_folder ;;
  --system) folder=$system_folder ;;
  -h|--help)
    echo "Usage: $name [--user | --system]"
    echo "Downloads the speech model ggml-tiny.en.bin (about 75 MB) for Ombrix's talkback into"
    echo "$user_folder (--user, the default) or $system_folder (--system, the default for root)."
    exit 0 ;;
  *) echo "$name: unknown option $1 (try --help)" >&2; exit 2 ;;
esac

model="$folder/ggml-tiny.en.bin"
if [ -f "$model" ] && echo "$sha256  $model" | sha256sum --check --status; then
  echo "$name: the speech model is already in $folder" >&2
  exit 0
fi
mkdir -p "$folder"
partial="$model.partial"
rm -f "$partial"
if curl --fail --silent --show-error --location --connect-timeout 10 --max-time 600 -o "$partial" "$url" 2>/dev/null \
   && echo "$sha256  $partial" | sha256sum --check --status; then
  mv "$partial" "$model"
  echo "$name: placed the tiny.en speech model in $folder" >&2
  exit 0
fi
rm -f "$partial"
echo "$name: the speech model could not be downloaded here (no network to its host, or a checksum" \
     "mismatch); talkback will answer \"Failed to load speech model\" until $model is placed" >&2
exit 1
