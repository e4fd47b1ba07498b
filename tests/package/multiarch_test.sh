# Installs the sim build's library packages (libprodline1-sim, libprodline-sim-dev,
# prodline-sim-platform) for the host, those that build_debs.sh made in DIR, and for arm64,
# built here with the cross toolchain, side by side with dpkg into a throwaway root of its own
# (never the system's), and removes one architecture's again.
# Arguments: the source tree, the generator, the aarch64 toolchain file, DIR. Exits 77
# (skipped) without the cross compilers.
set -euo pipefail
source_dir=$1 generator=$2 cross_toolchain=$3 host_debs=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=debs.sh
source "$here/debs.sh"
if ! command -v aarch64-linux-gnu-gcc >/dev/null || ! command -v aarch64-linux-gnu-g++ >/dev/null; then
  echo "SKIP: no aarch64 cross compilers"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/prodline-multiarch-XXXXXX")
trap 'rm -rf "$work"' EXIT
packages=(libprodline1-sim libprodline-sim-dev prodline-sim-platform)

declare -A files
debs_found "$host_debs/build"
host_arch=$arch host_multiarch=$multiarch
for package in "${packages[@]}"; do files[$package:$arch]=$(deb $package); done
debs_build "$work/arm64" "$source_dir" -G "$generator" -DPRODLINE_BUILD_TOOLS=OFF \
           -DCMAKE_TOOLCHAIN_FILE="$cross_toolchain"
[ "$arch" = arm64 ] && [ "$host_arch" != arm64 ] || fail "architectures $host_arch and $arch"
for package in "${packages[@]}"; do files[$package:$arch]=$(deb $package); done

# An empty dpkg database that knows both architectures. The packages need the C library and
# OpenSSL, which this root lacks; nothing runs in it (the packages have no maintainer scripts).
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
in_root() { dpkg --root="$root" --log=/dev/null "$@" >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg $*"; }; }
in_root --add-architecture arm64
in_root --force-depends --install "${files[@]}"
installed=$(dpkg-query --root="$root" -W -f '${Package}:${Architecture} ${Status}\n' | sort)
expected=$(for key in "${!files[@]}"; do echo "$key install ok installed"; done | sort)
[ "$installed" = "$expected" ] || fail "installed:"$'\n'"$installed"$'\n'"expected:"$'\n'"$expected"
for multiarch_dir in "$host_multiarch" aarch64-linux-gnu; do
  for file in libprodline.so.1 prodline/libplsim_log.so pkgconfig/prodline.pc; do
    [ -e "$root/usr/lib/$multiarch_dir/$file" ] || fail "no usr/lib/$multiarch_dir/$file"
  done
done
file -L "$root/usr/lib/aarch64-linux-gnu/libprodline.so.1" | grep -q 'ARM aarch64' ||
  fail "the arm64 library is $(file -L "$root/usr/lib/aarch64-linux-gnu/libprodline.so.1")"

# The files both architectures ship stay until the last package that holds them goes.
in_root --remove "libprodline-sim-dev:$host_arch"
[ -f "$root/usr/include/prodline.h" ] || fail "removing one architecture took the shared header"
[ ! -e "$root/usr/lib/$host_multiarch/pkgconfig/prodline.pc" ] || fail "the removed package's files stay"
in_root --remove libprodline-sim-dev:arm64
[ ! -e "$root/usr/include/prodline.h" ] || fail "the header outlives both packages"
echo "multiarch ($host_arch and arm64): ok"
