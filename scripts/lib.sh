# Shared by scripts/run, scripts/test and scripts/bench.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# PARVEL_JOBS caps the build and test jobs when several trees build at once.
JOBS="${PARVEL_JOBS:-$(nproc 2>/dev/null || echo 2)}"

ensure_packages() { # extra package lists, besides packages.txt…
  local wanted p missing=() lists=("$ROOT/scripts/packages.txt")
  local -A installed=()
  for l in "$@"; do lists+=("$ROOT/scripts/$l"); done
  wanted=$(cat "${lists[@]}" | grep -v '^#' | tr -s ' \n' '\n' | sed '/^$/d' | sort -u)
  # One query for all of them (one per package took seconds).
  # shellcheck disable=SC2086
  while read -r p; do installed[$p]=1; done < <(dpkg-query -W -f='${Package} ${Status}\n' $wanted 2>/dev/null |
    awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }')
  for p in $wanted; do
    [ -n "${installed[$p]:-}" ] || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y --no-install-recommends "${missing[@]}" ||
    { $sudo apt-get update && $sudo apt-get install -y --no-install-recommends "${missing[@]}"; }
}

configure_and_build() { # build-dir, extra cmake args…
  local dir="$1"; shift
  # Configured when the tree is new or was configured with other options; an
  # edited CMakeLists.txt or a new source file makes ninja run cmake again by
  # itself (the source lists are globbed with CONFIGURE_DEPENDS).
  local stamp="$dir/.configured-with" want
  want=$(printf '%s\n' "$ROOT" "$@")
  if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    # Configured afresh: a cache made with another compiler cannot be changed.
    rm -f "$stamp" "$dir/CMakeCache.txt"
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    printf '%s\n' "$want" >"$stamp"
  fi
  cmake --build "$dir" -j "$JOBS"
}
