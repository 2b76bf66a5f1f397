# Shared by scripts/test and scripts/demo: make sure the Debian packages a
# step needs are there, installing them when run as root.
# usage: need_packages pkg...
need_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null
    apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them first:  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}

BUILD_PACKAGES=(g++ cmake ninja-build libgtest-dev libncurses-dev nlohmann-json3-dev nettle-dev)

# usage: build DIR [cmake options...]
build() {
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  ninja -C "$dir"
}

# usage: page_screenshot PAGE PNG WIDTH HEIGHT
# A picture of an HTML file as a headless chromium draws it (run as root,
# chromium needs --no-sandbox). Its own chatter goes; a failure returns 1.
page_screenshot() {
  local page=$1 png=$2 width=$3 height=$4
  local sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
  rm -f "$png"
  chromium --headless "${sandbox[@]}" --disable-gpu --hide-scrollbars --force-device-scale-factor=1 \
    --window-size="$width,$height" --screenshot="$png" "file://$(realpath "$page")" >/dev/null 2>&1 || true
  [ -s "$png" ]
}

# usage: page_dom PAGE > FILE
# The page's document as a headless chromium parsed it.
page_dom() {
  local sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
  chromium --headless "${sandbox[@]}" --disable-gpu --dump-dom "file://$(realpath "$1")" 2>/dev/null
}
