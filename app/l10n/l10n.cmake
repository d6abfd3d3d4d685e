# The message catalogue: C++ generated at build time from one data file per language, built into the target
# VELMORA_L10N_TARGET names (app when unset).
if(NOT VELMORA_L10N_TARGET)
    set(VELMORA_L10N_TARGET app)
endif()
set(VELMORA_L10N_LANGUAGES ko en ja zh vi)
set(VELMORA_L10N_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/l10n/generate_catalogue.py)
set(VELMORA_L10N_ROOT ${CMAKE_CURRENT_BINARY_DIR}/l10n_generated)
set(VELMORA_L10N_OUT ${VELMORA_L10N_ROOT}/l10n)

set(VELMORA_L10N_DATA)
set(VELMORA_L10N_OUTPUTS
    ${VELMORA_L10N_OUT}/app_localizations.h
    ${VELMORA_L10N_OUT}/app_localizations.cpp
    ${VELMORA_L10N_OUT}/app_localizations_samples.h
    ${VELMORA_L10N_OUT}/app_localizations_samples.cpp)
foreach(lang IN LISTS VELMORA_L10N_LANGUAGES)
    list(APPEND VELMORA_L10N_DATA ${CMAKE_CURRENT_SOURCE_DIR}/l10n/messages_${lang}.txt)
    list(APPEND VELMORA_L10N_OUTPUTS
        ${VELMORA_L10N_OUT}/app_localizations_${lang}.h
        ${VELMORA_L10N_OUT}/app_localizations_${lang}.cpp)
endforeach()

add_custom_command(
    OUTPUT ${VELMORA_L10N_OUTPUTS}
    COMMAND ${Python3_EXECUTABLE} ${VELMORA_L10N_SCRIPT}
        --data-dir ${CMAKE_CURRENT_SOURCE_DIR}/l10n --out-dir ${VELMORA_L10N_OUT}
    DEPENDS ${VELMORA_L10N_SCRIPT} ${VELMORA_L10N_DATA}
    COMMENT "Generating the message catalogue"
    VERBATIM)

target_sources(${VELMORA_L10N_TARGET} PRIVATE ${VELMORA_L10N_OUTPUTS})
target_include_directories(${VELMORA_L10N_TARGET} PUBLIC ${VELMORA_L10N_ROOT})
# Each language's table has the same private names: the generated files are compiled one by one.
set_source_files_properties(${VELMORA_L10N_OUTPUTS} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
