# Sourced by the scripts. Builds reuse a compiler cache outside the checkout
# when ccache is installed, so a second run only compiles what changed.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  # Paths below the top folder are hashed relative, so clones share entries.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  # The test programs' precompiled header: ccache caches a unit that uses one
  # only when told that no macro or time stamp inside it is to be checked.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
fi
JOBS=${JOBS:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=$JOBS

# configure_build PRESET: configures and builds a preset (its build preset's
# targets), and says how long that took.
configure_build() {
  local preset=$1 t0
  t0=$(date +%s)
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== build $preset: $(( $(date +%s) - t0 )) s"
}

# timed NAME CMD...: runs CMD and says how long it took.
timed() {
  local name=$1 t0
  shift
  t0=$(date +%s)
  "$@"
  echo "== $name: $(( $(date +%s) - t0 )) s"
}
