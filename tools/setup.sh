#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the main job need.
# Idempotent: packages already present are not reinstalled, and the package lists are
# refreshed only when something is missing.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ clang pkg-config python3
  libgtest-dev libbenchmark-dev
  zlib1g-dev libfreetype-dev libopenjp2-7-dev libjpeg62-turbo-dev libwebp-dev libssl-dev
  libtinyxml-dev poppler-data
  # the Unicode character database: the tables search folds text with
  unicode-data
  # PNG files of the headless GDI's surfaces
  libpng-dev
  # the RGB ICC profile embedded in the PDF/A output intent
  icc-profiles-free
  # the Core 14 AFM files and the Adobe Glyph List (data files inside its jar) and the URW
  # base-35 fonts, metric-compatible substitutes of the standard 14
  libpdfbox2-java fonts-urw-base35
  # installed fonts: the emulated Windows fonts folder (Liberation), Latin and CJK defaults, and
  # fontconfig's fc-list and harfbuzz's hb-shape as oracles of the font tests
  fonts-liberation fonts-dejavu-core fonts-dejavu-extra fonts-wqy-zenhei fonts-arphic-uming
  fonts-ipafont-gothic fonts-nanum fontconfig libharfbuzz-bin
  # fontTools, the oracle of the TrueType reader test (run with /usr/bin/python3)
  python3-fonttools
  # locale sources: a decimal-comma locale is built to test locale-independent numbers
  locales
  # peer tools used as oracles and fixture makers by the tests
  qpdf poppler-utils mupdf-tools ghostscript libtiff-tools jbig2dec
  # xmllint, the judge of the XMP packets' well-formedness
  libxml2-utils
  # reads back the BMP files the engine writes
  python3-pil
  # the image codecs' own tools: fixture makers and oracles of the codec stages
  libjpeg-turbo-progs libopenjp2-tools webp
  # libtiff's own fax decoder, beside ours in the benchmark
  libtiff-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
