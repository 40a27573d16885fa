# Build-time embedding of files into C++ sources.
#
# veneer_embed_text(OUTPUT <file.cpp> NAMESPACE <ns> FILES <symbol>=<path> ...)
#   writes a source that defines `extern const std::string_view <ns>::<symbol>` for each file.
#
# veneer_add_asset_table(OUTPUT <file.cpp> DIR <folder> NAMESPACE <ns> FUNCTION <name>)
#   runs the asset-table generator over every file of <folder>; the source defines
#   `veneer::EmbeddedAssetTable <ns>::<name>()`.

set(VENEER_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake)

function(veneer_embed_text)
    cmake_parse_arguments(ARG "" "OUTPUT;NAMESPACE" "FILES" ${ARGN})
    set(depends)
    foreach(pair IN LISTS ARG_FILES)
        string(REGEX REPLACE "^[^=]*=" "" path "${pair}")
        list(APPEND depends "${path}")
    endforeach()
    string(REPLACE ";" "|" files "${ARG_FILES}")
    add_custom_command(OUTPUT ${ARG_OUTPUT}
        COMMAND ${CMAKE_COMMAND} -DOUTPUT=${ARG_OUTPUT} -DNAMESPACE=${ARG_NAMESPACE}
                "-DFILES=${files}" -P ${VENEER_EMBED_SCRIPT}
        DEPENDS ${depends} ${VENEER_EMBED_SCRIPT}
        COMMENT "Embedding ${ARG_NAMESPACE} texts"
        VERBATIM)
endfunction()

function(veneer_add_asset_table)
    cmake_parse_arguments(ARG "" "OUTPUT;DIR;NAMESPACE;FUNCTION" "DEPENDS" ${ARGN})
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${ARG_DIR}/*)
    add_custom_command(OUTPUT ${ARG_OUTPUT}
        COMMAND veneer-assetgen --dir ${ARG_DIR} --output ${ARG_OUTPUT}
                --namespace ${ARG_NAMESPACE} --function ${ARG_FUNCTION}
        DEPENDS veneer-assetgen ${inputs} ${ARG_DEPENDS}
        COMMENT "Generating the asset table of ${ARG_DIR}"
        VERBATIM)
endfunction()
