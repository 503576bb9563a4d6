# The sanitizer build of the whole project: every target, the library
# included, under AddressSanitizer and UndefinedBehaviorSanitizer, stopping
# at the first report. Read as the project's include hook:
#   cmake -S . -B build-sanitize -DCMAKE_PROJECT_INCLUDE=$PWD/tests/reliability/sanitize.cmake
# It sets VANTREL_SANITIZE, which relaxes the library's link flags (the
# sanitizer runtimes need the start files and resolve at load time).
set(VANTREL_SANITIZE ON)
set(VANTREL_SANITIZER_FLAGS
  -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
  -fno-omit-frame-pointer)
add_compile_options(${VANTREL_SANITIZER_FLAGS})
add_link_options(${VANTREL_SANITIZER_FLAGS})
# The tools and the tests compile at -O1 with line tables only: their code is
# mostly the command-line parser's inline functions, which under the
# sanitizers at -O2 cost the suite minutes on two cores. The library keeps
# the build's own optimisation, as it is shipped.
set(VANTREL_SANITIZE_QUICK_FLAGS -O1 -g1)
