# One source, one binary: builds the sim packages once more from a copy of the source tree at
# another path, with its build tree laid out elsewhere, later than the build that
# build_debs.sh made in DIR, and holds the two to the same bytes: every package (cmp), the
# installed library, tool and stand-ins, their build ids and so the library's log dictionary
# id. The copy has no history: it is given the last commit's time as SOURCE_DATE_EPOCH, as a
# source package is, where the first build took it from the commit. The second build makes
# the tool's target alone, as the factory flow does, and installs and packages that.
# Arguments: the source tree, the generator, the C and C++ compilers, a toolchain file (or -),
# DIR.
set -euo pipefail
source_dir=$1 generator=$2 cc=$3 cxx=$4 toolchain=$5 first=$6/build
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=debs.sh
source "$here/debs.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/prodline-reproducible-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The files of the source tree as they are (changes not yet committed included), not its
# build trees or other ignored files.
copy=$work/elsewhere/prodline
mkdir -p "$copy"
git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do
    [ -e "$source_dir/$file" ] || [ -L "$source_dir/$file" ] && printf '%s\0' "$file"
  done | tar -C "$source_dir" --null -T - -cf - | tar -C "$copy" -xf -
[ ! -e "$copy/.git" ] || fail "the copy has the source's history"
SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct)
export SOURCE_DATE_EPOCH

configure=(-G "$generator" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx")
[ "$toolchain" = - ] || configure+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
second=$work/b/build
debs_configure "$second" "$copy" "${configure[@]}"
cmake --build "$second" --target prodline_tool -j "${PRODLINE_PACKAGE_TEST_JOBS:-2}" \
  >"$second.log" 2>&1 || { cat "$second.log"; fail "build of the tool"; }
cmake --install "$second" --prefix "$work/second" >"$second.log" 2>&1 ||
  { cat "$second.log"; fail "install after the tool's build"; }
debs_package "$second"

# Every package, byte for byte.
packages=$(cd "$first" && find . -maxdepth 1 -name '*.deb' -printf '%f\n' | sort)
[ -n "$packages" ] || fail "no packages in $first"
[ "$packages" = "$(cd "$second" && find . -maxdepth 1 -name '*.deb' -printf '%f\n' | sort)" ] ||
  fail "the copy made other packages: $(cd "$second" && ls ./*.deb)"
for package in $packages; do
  cmp "$first/$package" "$second/$package" ||
    fail "$package differs:"$'\n'"$(diff <(dpkg-deb -c "$first/$package") <(dpkg-deb -c "$second/$package"))"
done

# What each build installs, unstripped, byte for byte; the library, the tool and the
# stand-ins with their build ids.
cmake --install "$first" --prefix "$work/first" >/dev/null
diff -r "$work/first" "$work/second" || fail "the installed trees differ"
build_id() { readelf -n "$1" | sed -n 's/^ *Build ID: //p'; }
binaries=$(cd "$work/first" && find . -type f \( -name '*.so*' -o -path ./bin/prodline \) | sort)
[ "$(wc -l <<<"$binaries")" = 7 ] || fail "installed binaries: $binaries" # library, tool, 5 stand-ins
for binary in $binaries; do
  id=$(build_id "$work/first/$binary")
  [ -n "$id" ] || fail "$binary has no build id"
  [ "$id" = "$(build_id "$work/second/$binary")" ] || fail "$binary: build ids differ"
done

# The dictionary id of either build's library, as its own tool reads it: the same.
dictionary() { PRODLINE_SIM_LOG=off "$1/tools/prodline/prodline" --version | sed -n 's/^dictionary id: //p'; }
dict=$(dictionary "$first")
[ -n "$dict" ] || fail "no dictionary id from the tool"
[ "$dict" = "$(dictionary "$second")" ] || fail "dictionary ids $dict and $(dictionary "$second")"
echo "reproducible ($arch): $(wc -w <<<"$packages") packages and 7 binaries the same, dictionary id $dict"
