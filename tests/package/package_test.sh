#!/usr/bin/env bash
# Packs the Debian packages from this build (nothing is built again: scripts/package
# --no-build), unpacks each into a throwaway root and checks what a user gets from it.
#   package_test.sh <build-dir> <work-dir> <version>
# The file lists (path, mode, owner) must match packaging/<package>.files: a file that goes
# missing, appears or changes its mode fails here.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$2
version=$3
arch=$(dpkg --print-architecture)
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
# gzip instead of xz: the same package, packed in seconds.
if ! CORVANE_BUILD_DIR=$build CORVANE_DEB_COMPRESSION=gzip \
    "$src/scripts/package" --no-build --no-lintian "$work/debs" >"$work/package.log" 2>&1; then
    cat "$work/package.log" >&2
    echo "FAIL: scripts/package" >&2
    exit 1
fi

# What dpkg-deb lists, without sizes and times: "mode owner path", sorted.
file_list() {
    dpkg-deb -c "$1" | awk '{ p = $6; for (i = 7; i <= NF; i++) p = p " " $i; print $1, $2, p }' |
        LC_ALL=C sort -k3
}

check_list() { # package deb
    local expected=$src/packaging/$1.files actual=$work/$1.files
    file_list "$2" >"$actual"
    if [[ ! -f $expected ]]; then
        fail "no packaging/$1.files; if $actual is right, copy it there (with a # line that" \
            "says what it is)"
    elif ! diff -u <(grep -v '^#' "$expected") "$actual" >&2; then
        fail "the files of $1 differ from packaging/$1.files (- expected, + packed); if the" \
            "change is intended, copy $actual there"
    fi
}

check_control() { # package deb
    local deb=$2
    [[ $(basename "$deb") == "$1_${version}_${arch}.deb" ]] || fail "file name $(basename "$deb")"
    [[ $(dpkg-deb -f "$deb" Package) == "$1" ]] || fail "$1: Package field"
    [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$1: version"
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    # From dpkg-shlibdeps: the libraries the executables link.
    [[ $depends == *"libc6 (>="* ]] || fail "$1: Depends lacks the shared libraries: $depends"
    # Nothing that only the build needs.
    if grep -Eq '(-dev|cmake|ninja-build|g\+\+|gcc|lintian|dpkg-dev)([ ,]|$)' <<<"$depends"; then
        fail "$1: Depends names a build tool or -dev package: $depends"
    fi
}

debs=("$work"/debs/*.deb)
deb=$work/debs/corvane_${version}_${arch}.deb
[[ -f $deb ]] || {
    echo "FAIL: no corvane_${version}_${arch}.deb among: ${debs[*]}" >&2
    exit 1
}
check_control corvane "$deb"
check_list corvane "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6core6 libqt6widgets6 libsqlite3-0 xdg-utils; do
    [[ $depends == *"$lib"* ]] || fail "corvane: Depends lacks $lib: $depends"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
# The databases are dpkg's triggers' job, never the package's.
for cache in usr/share/mime/mime.cache usr/share/applications/mimeinfo.cache \
    usr/share/icons/hicolor/icon-theme.cache; do
    [[ ! -e $root/$cache ]] || fail "the package holds $cache"
done

# The unpacked program runs and finds its resources in the root, not in the build or the
# source tree.
home=$work/home
mkdir -p "$home"
run() {
    env -u APPDATA -u LOCALAPPDATA HOME="$home" XDG_CONFIG_HOME="$home/.config" \
        XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
        QT_QPA_PLATFORM=offscreen "$root/usr/bin/corvane" "$@"
}
out=$(run --version) || fail "corvane --version exited with $?"
[[ $out == "Corvane by Mereholt $version" ]] || fail "corvane --version printed: $out"
help=$(run --help) || fail "corvane --help exited with $?"
[[ $help == "Usage: corvane "* ]] || fail "corvane --help printed: $help"
grep -qxF "  $root/usr/share/corvane/resources" <<<"$help" ||
    fail "corvane --help names another resource folder:"$'\n'"$help"
[[ -f $root/usr/share/corvane/resources/icon.ico ]] || fail "no icon.ico in the resources"

# The manual page renders cleanly and names every switch of --help.
man_page=$root/usr/share/man/man1/corvane.1.gz
if [[ -f $man_page ]]; then
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
        "$man_page" 2>&1 >/dev/null) || true
    [[ -z $warnings ]] || fail "corvane.1: $warnings"
    man_text=$(zcat "$man_page" | sed 's/\\-/-/g')
    for switch in $(grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' <<<"$help" | tr -d ' ,' | sort -u); do
        grep -qE -- "(^|[^a-z-])${switch}([^a-z-]|$)" <<<"$man_text" ||
            fail "corvane.1 does not name $switch"
    done
else
    fail "no manual page"
fi

# Desktop entries, file types and AppStream metadata as the desktop reads them.
for entry in "$root"/usr/share/applications/*.desktop; do
    desktop-file-validate "$entry" >&2 || fail "desktop-file-validate $(basename "$entry")"
    exe=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry" | sort -u)
    for e in $exe; do
        [[ $e == /usr/bin/* && -x $root$e ]] || fail "$(basename "$entry"): Exec names $e"
    done
done
cp -r "$root/usr/share/mime" "$work/mime"
update-mime-database "$work/mime" >"$work/mime.log" 2>&1 ||
    fail "update-mime-database on the MIME packages: $(cat "$work/mime.log")"
appstreamcli validate --no-net --pedantic "$root"/usr/share/metainfo/*.metainfo.xml >/dev/null ||
    fail "appstreamcli validate"
appstreamcli validate-tree --no-net --pedantic "$root" >/dev/null ||
    fail "appstreamcli validate-tree"

# The copyright file is machine-readable and every licence it names is given.
copyright=$root/usr/share/doc/corvane/copyright
if [[ -f $copyright ]]; then
    [[ $(head -n1 "$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
        fail "copyright: not in the machine-readable format"
    # A licence's text follows its name, in the Files paragraph or in one of its own.
    awk '
        /^Files:/ { files = 1; last = ""; next }
        /^$/ { files = 0; last = ""; next }
        /^ / { if (last != "") given[last] = 1; next }
        /^License: / { last = substr($0, 10); if (files) used[last] = 1; next }
        { last = "" }
        END { for (n in used) if (!(n in given)) { print "copyright: no text for " n; bad = 1 }
              exit bad }' "$copyright" >&2 || fail "copyright: a licence without its text"
else
    fail "no copyright file"
fi

# The office-index service, where it is built: a package of its own, with its unit.
for indexd in "$work"/debs/corvane-indexd_*.deb; do
    [[ -e $indexd ]] || continue
    check_control corvane-indexd "$indexd"
    check_list corvane-indexd "$indexd"
    # Listed first: grep -q would end the pipe early, and pipefail take dpkg-deb's SIGPIPE.
    listing=$(dpkg-deb -c "$indexd")
    grep -qE ' \./(usr/)?lib/systemd/system/corvane-indexd\.service$' <<<"$listing" ||
        fail "corvane-indexd: no systemd unit"
    # The unpacked service runs without a desktop, and its manual page names every switch.
    iroot=$work/indexd-root
    dpkg-deb -x "$indexd" "$iroot"
    iout=$(env -u DISPLAY -u WAYLAND_DISPLAY "$iroot/usr/sbin/corvane-indexd" --version) ||
        fail "corvane-indexd --version exited with $?"
    [[ $iout == "corvane-indexd $version" ]] || fail "corvane-indexd --version printed: $iout"
    ihelp=$("$iroot/usr/sbin/corvane-indexd" --help) || fail "corvane-indexd --help exited with $?"
    iman=$iroot/usr/share/man/man8/corvane-indexd.8.gz
    if [[ -f $iman ]]; then
        warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
            "$iman" 2>&1 >/dev/null) || true
        [[ -z $warnings ]] || fail "corvane-indexd.8: $warnings"
        iman_text=$(zcat "$iman" | sed 's/\\-/-/g')
        for switch in $(grep -oE -- '(^|[ ,[])--?[a-z][a-z-]*' <<<"$ihelp" | tr -d ' ,[' | sort -u); do
            grep -qE -- "(^|[^a-z-])${switch}([^a-z-]|$)" <<<"$iman_text" ||
                fail "corvane-indexd.8 does not name $switch"
        done
    else
        fail "corvane-indexd: no manual page"
    fi
    # Neither a display library nor Qt beyond Core.
    needed=$(readelf -d "$iroot/usr/sbin/corvane-indexd" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    if grep -Eq '^lib(Qt6(Gui|Widgets|DBus)|xcb|X11)' <<<"$needed"; then
        fail "corvane-indexd links $(tr '\n' ' ' <<<"$needed")"
    fi
    [[ -f $iroot/etc/corvane/indexd.conf ]] || fail "corvane-indexd: no example configuration"
    grep -qE '^[^#]*password' "$iroot/etc/corvane/indexd.conf" &&
        fail "corvane-indexd: the example configuration holds a password"
    conffiles=$(dpkg-deb --ctrl-tarfile "$indexd" | tar -xO ./conffiles 2>/dev/null || true)
    grep -qx /etc/corvane/indexd.conf <<<"$conffiles" ||
        fail "corvane-indexd: /etc/corvane/indexd.conf is no conffile"
    # No file in both packages.
    both=$(comm -12 <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort) \
        <(dpkg-deb -c "$indexd" | awk '$1 !~ /^d/ { print $6 }' | sort))
    [[ -z $both ]] || fail "files in both packages: $both"
done
extra=$(printf '%s\n' "${debs[@]##*/}" | grep -Ev "^corvane(-indexd)?_${version}_${arch}\.deb$" || true)
[[ -z $extra ]] || fail "unexpected packages: $extra"

if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
rm -rf "$work"
echo "package test passed: $(basename "$deb")"
