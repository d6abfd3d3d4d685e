# Included by ctest for each test program (see velmora_test_program): reads the list of the program's tests
# that its build wrote (tests/list_tests.cmake) and adds its ctest tests:
#   - shards 0: one test per suite, each in a process of its own;
#   - shards N: N tests, each running every Nth test of the program in one process (GoogleTest's sharding).
#     Every start of an instrumented program costs seconds of relocations and registrations, which would
#     otherwise outweigh many of the tests themselves; the shards mix every suite, so they take about as
#     long as each other.
# One suite on its own: the program with --gtest_filter='Suite.*'.
#
# Set by the including file: program, tests (the list file), label, env (a list of VAR=value), timeout,
# shards.

if(NOT EXISTS "${program}")
    add_test("${label}_not_built" "${program}")
    set_tests_properties("${label}_not_built" PROPERTIES LABELS "${label}")
    return()
endif()
if(NOT EXISTS "${tests}")
    add_test("${label}_listing_failed" "${program}" --gtest_list_tests)
    set_tests_properties("${label}_listing_failed" PROPERTIES LABELS "${label}")
    return()
endif()

if(shards GREATER 0)
    get_filename_component(name "${program}" NAME)
    math(EXPR last "${shards} - 1")
    foreach(index RANGE ${last})
        math(EXPR number "${index} + 1")
        add_test("${name}_${number}_of_${shards}" "${program}")
        set_tests_properties("${name}_${number}_of_${shards}" PROPERTIES LABELS "${label}" TIMEOUT "${timeout}"
            ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
    endforeach()
    return()
endif()

file(STRINGS "${tests}" lines)
foreach(line IN LISTS lines)
    # Suites start in the first column and end with a dot; their tests follow, indented.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        set(suite "${CMAKE_MATCH_1}")
        add_test("${suite}" "${program}" "--gtest_filter=${suite}.*")
        set_tests_properties("${suite}" PROPERTIES LABELS "${label}" ENVIRONMENT "${env}" TIMEOUT "${timeout}")
    endif()
endforeach()
