#!/usr/bin/env bash
# Installs every Debian 12 package Corvel needs to build, run and test, when it is missing.
set -euo pipefail
packages=(
    g++ cmake ninja-build pkg-config
    libicu-dev libssl-dev uuid-dev libfmt-dev nlohmann-json3-dev libcurl4-openssl-dev libplist-dev zlib1g-dev
    libjpeg-dev libpng-dev libcpp-httplib-dev qt6-base-dev qt6-svg-dev libsecret-1-dev libxcb1-dev
    libflac-dev libavcodec-dev libavformat-dev libavutil-dev libswresample-dev
    xvfb dbus-daemon fonts-dejavu-core desktop-file-utils
    ffmpeg mkvtoolnix atomicparsley lsof locales jq
    libtesseract-dev tesseract-ocr fonts-dejavu-core
    tesseract-ocr-eng tesseract-ocr-fra tesseract-ocr-deu tesseract-ocr-spa tesseract-ocr-ita tesseract-ocr-por
    tesseract-ocr-chi-sim tesseract-ocr-jpn tesseract-ocr-kor tesseract-ocr-rus tesseract-ocr-ukr tesseract-ocr-tha
    tesseract-ocr-vie tesseract-ocr-nld tesseract-ocr-swe tesseract-ocr-dan tesseract-ocr-nor tesseract-ocr-fin
    tesseract-ocr-pol tesseract-ocr-tur tesseract-ocr-ara
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    clang-14 libclang-rt-14-dev clang-format-14 git
)
missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "Corvel needs these Debian packages; install them as root, then run this again: ${missing[*]}" >&2
        exit 1
    fi
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
