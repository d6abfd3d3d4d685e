# Included by ctest for each test program (see velmora_test_program): reads the list of the program's tests
# that its build wrote (tests/list_tests.cmake) and adds its ctest tests:
#   - shards 0: one test per suite, each in a process of its own;
#   - shards N: N tests, each running whole suites of the program in one process, the suites dealt out so
#     that the shards take about as long each. Every start of an instrumented program costs seconds of
#     relocations and registrations, which would otherwise outweigh many of the tests themselves.
#     A suite's cost is its time in tests/suite_costs.txt (the suites that take long under the sanitizers,
#     measured by scripts/suite-costs), or else a quarter of a second for each of its tests. Each shard's
#     COST is what its suites cost together, so ctest starts the longest first even without times of its own.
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

file(STRINGS "${tests}" lines)
# Suites start in the first column and end with a dot; their tests follow, indented.
set(suites)
set(counts)
set(count 0)
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        if(suites)
            list(APPEND counts ${count})
        endif()
        list(APPEND suites "${CMAKE_MATCH_1}")
        set(count 0)
    elseif(line MATCHES "^  [^ ]")
        math(EXPR count "${count} + 1")
    endif()
endforeach()
if(suites)
    list(APPEND counts ${count})
endif()

if(shards GREATER 0)
    # Costs in milliseconds: the table's seconds, or 250 for each test.
    set(measured)
    if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/suite_costs.txt")
        file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/suite_costs.txt" measured REGEX "^[^#]")
    endif()
    foreach(line IN LISTS measured)
        if(line MATCHES "^([^ ]+) +([0-9]+)$")
            math(EXPR "measured_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2} * 1000")
        endif()
    endforeach()
    # The costliest suite first, each to the shard that costs least so far. A shard runs its suites in the
    # program's order whatever the order of its filter: a suite's tests run together and in their order, as
    # they were written to.
    set(ranked)
    list(LENGTH suites total)
    if(total GREATER 0)
        math(EXPR lastSuite "${total} - 1")
        foreach(i RANGE ${lastSuite})
            list(GET suites ${i} suite)
            list(GET counts ${i} count)
            if(DEFINED "measured_${suite}")
                set(cost "${measured_${suite}}")
            else()
                math(EXPR cost "${count} * 250")
            endif()
            list(APPEND ranked "${cost} ${suite}")
        endforeach()
    endif()
    # NATURAL compares the leading costs as numbers.
    list(SORT ranked COMPARE NATURAL ORDER DESCENDING)
    get_filename_component(name "${program}" NAME)
    math(EXPR last "${shards} - 1")
    foreach(index RANGE ${last})
        set(filter_${index})
        set(size_${index} 0)
    endforeach()
    foreach(entry IN LISTS ranked)
        string(REGEX MATCH "^([0-9]+) (.*)$" matched "${entry}")
        set(cost "${CMAKE_MATCH_1}")
        set(suite "${CMAKE_MATCH_2}")
        set(least 0)
        foreach(index RANGE ${last})
            if(size_${index} LESS size_${least})
                set(least ${index})
            endif()
        endforeach()
        string(APPEND filter_${least} ":${suite}.*")
        math(EXPR size_${least} "${size_${least}} + ${cost}")
    endforeach()
    foreach(index RANGE ${last})
        if(NOT filter_${index})
            continue()
        endif()
        math(EXPR number "${index} + 1")
        string(SUBSTRING "${filter_${index}}" 1 -1 filter)
        add_test("${name}_${number}_of_${shards}" "${program}" "--gtest_filter=${filter}")
        math(EXPR seconds "${size_${index}} / 1000")
        set_tests_properties("${name}_${number}_of_${shards}" PROPERTIES LABELS "${label}" TIMEOUT "${timeout}"
            ENVIRONMENT "${env}" COST "${seconds}")
    endforeach()
    return()
endif()

foreach(suite IN LISTS suites)
    add_test("${suite}" "${program}" "--gtest_filter=${suite}.*")
    set_tests_properties("${suite}" PROPERTIES LABELS "${label}" ENVIRONMENT "${env}" TIMEOUT "${timeout}")
endforeach()
