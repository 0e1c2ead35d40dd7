# cmake -DPROGRAM=.../clientdat -DOUTPUT=... -P WriteCompletion.cmake
# Writes clientdat's bash completion script, its answer to
# `clientdat --completion bash`, to OUTPUT.
execute_process(COMMAND "${PROGRAM}" --completion bash
                OUTPUT_FILE "${OUTPUT}.new" RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}.new")
  message(FATAL_ERROR "${PROGRAM} --completion bash failed (${status}): ${errors}")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
