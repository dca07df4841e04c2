#!/usr/bin/env bash
# Checks the Debian packages that tools/package.sh wrote into DIR the way
# Debian would, then unpacks them into a scratch root (dpkg -x; the machine's
# own /usr is left alone) and uses what they install:
#   - lintian reports no error (its warnings are printed);
#   - desktop-file-validate and appstreamcli validate-tree report nothing;
#   - the copyright files and the metainfo state the licence, and the desktop
#     entry and the metainfo are named by the application ID;
#   - the desktop entry's program and icon are in the packages;
#   - the installed window, on Qt's offscreen platform, shows its title and size;
#   - examples/ftpget builds against the installed -dev package and downloads
#     a binary sample file byte for byte from each loopback FTP server named
#     in the environment (TAVIRO_PYFTPDLIB_* and TAVIRO_VSFTPD_*, as
#     tools/ftp-servers.sh sets them);
#   - when the package holds the command-line client taviro-ftp: its --help
#     runs, its man page is there, and it downloads the same file.
#
#   tools/ftp-servers.sh run tools/test-package.sh DIR
#
# Prints one line per check and exits non-zero when any fails.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/taviro-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root

log_name=test-package.sh
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"
fail() { say "FAILED: $*"; exit 1; }

dir=${1:-}
[ -d "$dir" ] || fail "usage: tools/test-package.sh DIR (the directory tools/package.sh wrote)"
shopt -s nullglob
app_debs=("$dir"/taviro_*.deb)
dev_debs=("$dir"/libtaviro-dev_*.deb)
[ ${#app_debs[@]} -eq 1 ] && [ ${#dev_debs[@]} -eq 1 ] \
    || fail "$dir must hold one taviro_*.deb and one libtaviro-dev_*.deb"
debs=("${app_debs[0]}" "${dev_debs[0]}")

# Errors fail; warnings and the rest are shown for the reader.
lintian --fail-on error --tag-display-limit 0 "${debs[@]}" >"$work/lintian.log" 2>&1
lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log"
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors"
say "lintian: no errors"

for deb in "${debs[@]}"; do
    dpkg -x "$deb" "$root" || fail "dpkg -x $deb"
done
say "unpacked both packages into a scratch root"

desktop=("$root"/usr/share/applications/*.desktop)
[ ${#desktop[@]} -eq 1 ] || fail "expected one desktop entry, found ${#desktop[@]}"
validate_log=$(desktop-file-validate "${desktop[0]}" 2>&1) || fail "desktop-file-validate: $validate_log"
[ -z "$validate_log" ] || fail "desktop-file-validate: $validate_log"
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
[ ${#metainfo[@]} -eq 1 ] || fail "expected one metainfo file, found ${#metainfo[@]}"
appstreamcli validate-tree --no-net --strict "$root" >"$work/appstream.log" 2>&1 \
    || { cat "$work/appstream.log"; fail "appstreamcli validate-tree"; }
say "desktop-file-validate and appstreamcli validate-tree: clean"

# The licence, where Debian and the software centres look for it; the
# entry and the metainfo named by the one application ID.
for package in taviro libtaviro-dev; do
    grep -q '^License: Expat$' "$root/usr/share/doc/$package/copyright" \
        || fail "/usr/share/doc/$package/copyright does not state the licence (Expat)"
done
grep -q '<project_license>MIT</project_license>' "${metainfo[0]}" || fail "the metainfo states no MIT project licence"
app_id=$(sed -n 's|^ *<id>\(.*\)</id>$|\1|p' "${metainfo[0]}")
[ "$(basename "${desktop[0]}")" = "$app_id.desktop" ] && [ "$(basename "${metainfo[0]}")" = "$app_id.metainfo.xml" ] \
    || fail "the desktop entry and the metainfo are not both named by the application ID '$app_id'"
say "the licence is stated; the entry and the metainfo are named by the application ID ($app_id)"

# What the menu starts and shows must be installed.
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*$/\1/p' "${desktop[0]}")
icon_name=$(sed -n 's/^Icon=//p' "${desktop[0]}")
[ -x "$root/usr/bin/$exec_name" ] || fail "the desktop entry starts '$exec_name', not in /usr/bin"
for size in 16 32 48 64 128 256; do
    icon=$root/usr/share/icons/hicolor/${size}x$size/apps/$icon_name.png
    [ -f "$icon" ] || fail "no ${size}x$size icon '$icon_name'"
    file -b "$icon" | grep -q "PNG image data, $size x $size," || fail "$icon is not a $size x $size PNG"
done
[ -f "$root/usr/share/man/man1/$exec_name.1.gz" ] || fail "no man page for $exec_name"
say "the entry's program ($exec_name), its icon at six sizes and its man page are installed"

# The window: its title and fixed size once shown.
shown=$(cd "$work" && QT_QPA_PLATFORM=offscreen TAVIRO_REPORT_WINDOW=1 timeout 60 "$root/usr/bin/$exec_name" \
    2>"$work/window.log") || { cat "$work/window.log" >&2; fail "the installed window did not start and report"; }
[ "$shown" = "Taviro 397x253" ] || fail "the installed window reported '$shown', not 'Taviro 397x253'"
say "the installed window showed: $shown"

# The -dev package, used from another program.
cmake -S "$repo/examples/ftpget" -B "$work/ftpget" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >"$work/ftpget.log" 2>&1 \
    || { cat "$work/ftpget.log"; fail "configuring examples/ftpget against the unpacked -dev package"; }
taviro_dir=$(sed -n 's/^Taviro_DIR:PATH=//p' "$work/ftpget/CMakeCache.txt")
case "$taviro_dir" in
"$root"/usr/lib/*/cmake/Taviro) ;;
*) fail "find_package(Taviro) found '$taviro_dir', not the unpacked package" ;;
esac
cmake --build "$work/ftpget" >"$work/ftpget.log" 2>&1 || { cat "$work/ftpget.log"; fail "building examples/ftpget"; }
say "built examples/ftpget against the unpacked -dev package"

cli=$root/usr/bin/taviro-ftp
if [ -e "$cli" ]; then
    help=$("$cli" --help 2>&1) || fail "taviro-ftp --help exited with status $?"
    [ -n "$help" ] || fail "taviro-ftp --help printed nothing"
    [ -f "$root/usr/share/man/man1/taviro-ftp.1.gz" ] || fail "no man page for taviro-ftp"
    say "taviro-ftp --help runs and its man page is installed"
fi

url_part() { /usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1"; }

checked=0
for key in PYFTPDLIB VSFTPD; do
    port_var=TAVIRO_${key}_PORT root_var=TAVIRO_${key}_ROOT
    user_var=TAVIRO_${key}_USER password_var=TAVIRO_${key}_PASSWORD
    [ -n "${!port_var:-}" ] || continue
    local_file=$work/ftpget-$key.bin
    timeout 60 "$work/ftpget/ftpget" 127.0.0.1 "${!port_var}" "${!user_var}" "${!password_var}" \
        binary.bin "$local_file" >"$work/ftpget-$key.log" 2>&1 \
        || { cat "$work/ftpget-$key.log"; fail "ftpget against $key"; }
    cmp -s "${!root_var}/binary.bin" "$local_file" || fail "ftpget's file from $key differs from the server's"
    say "ftpget downloaded binary.bin from $key byte for byte"
    if [ -e "$cli" ]; then
        local_file=$work/cli-$key.bin
        url="ftp://$(url_part "${!user_var}"):$(url_part "${!password_var}")@127.0.0.1:${!port_var}/binary.bin"
        timeout 60 "$cli" get "$url" -o "$local_file" </dev/null >"$work/cli-$key.log" 2>&1 \
            || { cat "$work/cli-$key.log"; fail "taviro-ftp get against $key"; }
        cmp -s "${!root_var}/binary.bin" "$local_file" || fail "taviro-ftp's file from $key differs from the server's"
        say "taviro-ftp downloaded binary.bin from $key byte for byte"
    fi
    checked=$((checked + 1))
done
[ "$checked" -gt 0 ] || fail "no FTP server in the environment; run through tools/ftp-servers.sh run"
say "passed"
