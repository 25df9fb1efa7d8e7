#!/usr/bin/env bash
# make_root_files.py: every font of fonts.list at its place (a relative one in the working
# directory: "/data", or --workdir), the receipt font among them; the toolkit's theme files; with
# --resources the screen resources of gen_resources.py under the working directory; a file already
# there (a data set's own) is kept.
#   rootfiles_test.sh REPO TMPDIR
set -uo pipefail
repo="${1:?usage: rootfiles_test.sh REPO TMPDIR}"
tmp="$(mktemp -d "${2:?usage: rootfiles_test.sh REPO TMPDIR}/rf.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
make_root() { python3 "$repo/sim/rootfiles/make_root_files.py" "$@"; }

# Every entry of the list, in ROOT with working directory WORKDIR, is its face's copy.
check_fonts() {
    local root=$1 workdir=$2 path face at n=0
    while read -r path face; do
        [[ -z "$path" || "$path" == \#* ]] && continue
        if [[ "$path" == /* ]]; then at="$root$path"; else at="$workdir/${path#./}"; fi
        cmp -s "$face" "$at" || fail "$at is not a copy of $face"
        n=$((n + 1))
    done <"$repo/sim/rootfiles/fonts.list"
    ((n >= 4)) || fail "only $n fonts in the list"
}

root="$tmp/a"
mkdir -p "$root/data/opt/fonts"
echo "the data set's own" >"$root/data/opt/fonts/kibtahoma.ttf"
make_root "$root" --resources || fail "make_root_files.py failed"
grep -q "^\./res/font/kibtahoma.ttf " "$repo/sim/rootfiles/fonts.list" || fail "the receipt font is not in the list"
[[ -s "$root/data/res/font/kibtahoma.ttf" ]] || fail "no receipt font in /data/res/font"
[[ "$(cat "$root/data/opt/fonts/kibtahoma.ttf")" == "the data set's own" ]] || fail "a data set's own file was overwritten"
rm "$root/data/opt/fonts/kibtahoma.ttf"
make_root "$root" --resources || fail "make_root_files.py failed on a made root"
check_fonts "$root" "$root/data"
for f in "$repo"/sim/ftk/theme/default/*.xml; do
    cmp -s "$f" "$root/usr/share/ftk/theme/default/$(basename "$f")" || fail "theme file $(basename "$f") missing"
done
for f in statusbar_icon/battery100.png statusbar_icon/480/battery100.png MenuIcons/Icons/Buttons/icon_btn_Ok.png Gif/Loader.gif; do
    [[ -s "$root/data/res/$f" ]] || fail "no resource res/$f"
done

# Another working directory: the relative fonts and the resources go there.
root="$tmp/b"
mkdir -p "$root"
make_root "$root" --workdir "$root/app" || fail "make_root_files.py --workdir failed"
check_fonts "$root" "$root/app"
[[ -e "$root/data/res/font/kibtahoma.ttf" ]] && fail "--workdir: the receipt font went to /data"

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "make_root_files.py: fonts of the list, theme, resources; a data set's files kept"
