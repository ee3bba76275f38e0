#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests need. Does nothing when they
# are all present; otherwise installs the missing ones as root or through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source
    libasound2-dev libfreetype-dev libpng-dev libjpeg-dev zlib1g-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxrender-dev
    libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev clang-format
    sox
    # The README's pictures (scripts/screenshots.sh): a window grabber and a PNG quantiser.
    maim pngquant
    xvfb xauth xdotool x11-utils
    # A window manager for the tests that need a desktop's focus rules (with-xvfb.sh
    # --window-manager): it focuses a window at every click into it, as DAW desktops do.
    openbox
    # The editor's web view helper: WebKitGTK and GTK 3 to build it, and at run time on a
    # user's machine libwebkit2gtk-4.1-0 (which the -dev package brings in too); EGL to ask
    # whether the machine has a GPU.
    libgtk-3-dev libwebkit2gtk-4.1-dev libwebkit2gtk-4.1-0 libegl-dev
    chromium
    # The LV2 build and its tests: the LV2 headers, lilv for the test host and the command-line
    # hosts, and jalv, whose GTK front end embeds the editor (on a JACK server with its dummy
    # driver, so no sound card is needed).
    lv2-dev liblilv-dev lilv-utils lv2file jalv jackd2
    # The conformance tools of the test command (../shared/tools): pluginval's run-time libraries.
    libasound2 libfontconfig1 libfreetype6
    # The tests read and write numbers under a locale whose decimal separator is a comma.
    locales
    # The build's patched copy of the framework's VST3 client (cmake/PatchedVst3Client.cmake).
    patch
    # The Ardour stage (tests/ardour/): Debian's Ardour 7 (its GUI, headless Lua tool and VST3
    # scanner) and a window manager, as users run it.
    ardour openbox python3
)

# Node.js and npm for the page's third-party files and the browser tests; a machine that
# already has both (from any source) keeps them.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

install_npm_packages() {
    # The page's bridge library and the browser test tools, exactly as the lock file pins them;
    # skipped while node_modules was installed from this same lock file.
    local stamp=node_modules/.installed-from-lock
    if ! cmp -s package-lock.json "$stamp" 2>/dev/null; then
        npm ci --ignore-scripts --no-audit --no-fund
        cp package-lock.json "$stamp"
    fi
}

# Debian ships no comma-decimal locale ready to use; this one is compiled from the locales
# package's sources into the system's locale archive, once.
test_locale=de_DE.UTF-8
has_test_locale() { locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "need root or sudo for: $*" >&2
        exit 1
    fi
}

if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if ! has_test_locale; then
    echo "generating the locale $test_locale"
    as_root localedef -i de_DE -f UTF-8 "$test_locale"
fi
install_npm_packages
