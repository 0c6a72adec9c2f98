# Sourced by scripts/test-sanitizers.sh and scripts/fuzz.sh: configures the one tree of the
# sanitizer job and the fuzz job, $BUILD_DIR (build-sanitize), with AddressSanitizer and
# UndefinedBehaviorSanitizer. It is built with clang (SANITIZE_CXX, clang++ by default;
# SANITIZE_CXX=g++ builds the sanitizer job's programs with g++, without the fuzz
# harnesses), which compiles the instrumented units in under half of g++'s time; a folder
# configured with the other compiler starts afresh.
SANITIZE_CXX=${SANITIZE_CXX-clang++}
compilers=()
if [ -n "${SANITIZE_CXX:-}" ]; then
  cc=${SANITIZE_CXX/clang++/clang}
  compilers=(-DCMAKE_C_COMPILER="${cc/g++/gcc}" -DCMAKE_CXX_COMPILER="$SANITIZE_CXX")
fi
if [ -f "$BUILD_DIR/CMakeCache.txt" ] &&
   [ "$(cat "$BUILD_DIR/.compiler" 2>/dev/null || echo default)" != "${SANITIZE_CXX:-default}" ]; then
  rm -rf "$BUILD_DIR/CMakeCache.txt" "$BUILD_DIR/CMakeFiles"
fi
mkdir -p "$BUILD_DIR"
echo "${SANITIZE_CXX:-default}" >"$BUILD_DIR/.compiler"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_BUILD_TESTS=ON \
      "${compilers[@]}" -DQUORVANE_SANITIZE=ON >/dev/null
