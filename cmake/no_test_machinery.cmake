# Fails when the link map MAP names a function of the runner's test
# machinery (runner_bench.cpp, runner_nvram.cpp, runner_soak.cpp): the
# runner that ships must not be able to plant hostile values, soak or time.
#   cmake -DMAP=path/runner.map -P cmake/no_test_machinery.cmake
if(NOT EXISTS "${MAP}")
  message(FATAL_ERROR "no_test_machinery: no link map ${MAP}")
endif()
file(READ "${MAP}" map)
# The public functions of those files, and the files' objects.
foreach(name RunnerTicks RunnerBenchSay RunnerBenchDevicePaths RunnerPlantHostileVariables
             RunnerHostileNvram RunnerSoak runner_bench runner_nvram runner_soak)
  string(FIND "${map}" "${name}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "no_test_machinery: ${MAP} holds ${name}: the shipped runner "
                        "must be built without RUNNER_TEST_MACHINERY and its files")
  endif()
endforeach()
