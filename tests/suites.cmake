# Included by ctest for each test program (see velmora_test_program): reads the list of the program's tests
# that its build wrote (tests/list_tests.cmake) and adds its ctest tests:
#   - shards 0: one test per suite, each in a process of its own;
#   - shards N: N tests, each running whole suites of the program in one process, the suites dealt out so
#     that the shards hold about as many tests each. Every start of an instrumented program costs seconds
#     of relocations and registrations, which would otherwise outweigh many of the tests themselves.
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
    # Whole suites, in the program's order, each to the shard with the fewest tests so far: a suite's tests
    # run together and in their order, as they were written to.
    get_filename_component(name "${program}" NAME)
    math(EXPR last "${shards} - 1")
    foreach(index RANGE ${last})
        set(filter_${index})
        set(size_${index} 0)
    endforeach()
    list(LENGTH suites total)
    if(total GREATER 0)
        math(EXPR lastSuite "${total} - 1")
        foreach(i RANGE ${lastSuite})
            list(GET suites ${i} suite)
            list(GET counts ${i} count)
            set(least 0)
            foreach(index RANGE ${last})
                if(size_${index} LESS size_${least})
                    set(least ${index})
                endif()
            endforeach()
            string(APPEND filter_${least} ":${suite}.*")
            math(EXPR size_${least} "${size_${least}} + ${count}")
        endforeach()
    endif()
    foreach(index RANGE ${last})
        if(NOT filter_${index})
            continue()
        endif()
        math(EXPR number "${index} + 1")
        string(SUBSTRING "${filter_${index}}" 1 -1 filter)
        add_test("${name}_${number}_of_${shards}" "${program}" "--gtest_filter=${filter}")
        set_tests_properties("${name}_${number}_of_${shards}" PROPERTIES LABELS "${label}" TIMEOUT "${timeout}"
            ENVIRONMENT "${env}")
    endforeach()
    return()
endif()

foreach(suite IN LISTS suites)
    add_test("${suite}" "${program}" "--gtest_filter=${suite}.*")
    set_tests_properties("${suite}" PROPERTIES LABELS "${label}" ENVIRONMENT "${env}" TIMEOUT "${timeout}")
endforeach()
