# shellcheck shell=sh disable=SC2154
# Sourced by the scripts in tools/ with $root set to the repository: the values they share
# with the build, read from the one place the build takes each from.
#   title       the window's caption (app/window_texts.h)
#   app_id      the reverse-DNS name of the desktop entry and the icon (CMakeLists.txt)
#   icon_sizes  the icon's PNG sizes in the hicolor theme (data/CMakeLists.txt)
title=$(sed -n 's/^inline constexpr const char\* kCaption = "\(.*\)";$/\1/p' "$root/app/window_texts.h")
app_id=$(sed -n 's/^set(KESTROV_APP_ID \(.*\))$/\1/p' "$root/CMakeLists.txt")
icon_sizes=$(sed -n 's/^set(KESTROV_ICON_SIZES \(.*\))$/\1/p' "$root/data/CMakeLists.txt")
if [ -z "$title" ] || [ -z "$app_id" ] || [ -z "$icon_sizes" ]; then
    echo "project-values: the caption, the application id or the icon sizes are no longer where this reads them" >&2
    exit 1
fi
