# Run after each link of a test program (see velmora_test_program): writes the program's own list of its
# tests next to it, so that ctest, which reads the list every time it starts, does not start the program.
# A program that cannot list its tests leaves no list; ctest then shows one failing test for it.
#
# Set by the caller: program, out.
file(REMOVE "${out}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
            "${program}" --gtest_list_tests
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE status
    ERROR_QUIET)
if(status EQUAL 0)
    file(WRITE "${out}" "${listing}")
else()
    message(WARNING "${program} could not list its tests (${status})")
endif()
