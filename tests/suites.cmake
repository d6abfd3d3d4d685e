# Included by ctest for each test program (see velmora_test_program): asks the program for its tests and adds
# one ctest test per suite. A process of its own per suite, not per test: every start of an instrumented
# program costs seconds of relocations, which would otherwise outweigh the tests themselves.
#
# Set by the including file: program, label, env (a list of VAR=value), timeout, cmake (its program).

if(NOT EXISTS "${program}")
    add_test("${label}_not_built" "${program}")
    set_tests_properties("${label}_not_built" PROPERTIES LABELS "${label}")
    return()
endif()

execute_process(
    COMMAND "${cmake}" -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
            "${program}" --gtest_list_tests
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE status
    ERROR_QUIET)
if(NOT status EQUAL 0)
    add_test("${label}_listing_failed" "${program}" --gtest_list_tests)
    set_tests_properties("${label}_listing_failed" PROPERTIES LABELS "${label}")
    return()
endif()

string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
    # Suites start in the first column and end with a dot; their tests follow, indented.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        set(suite "${CMAKE_MATCH_1}")
        add_test("${suite}" "${program}" "--gtest_filter=${suite}.*")
        set_tests_properties("${suite}" PROPERTIES LABELS "${label}" ENVIRONMENT "${env}" TIMEOUT "${timeout}")
    endif()
endforeach()
