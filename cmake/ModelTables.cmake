# Trained model tables, one convention for every library:
#
#   <library folder>/models/<Name>.bin       the table, raw little-endian data
#   <library folder>/models/<Name>.bin.txt   its record: how it was made
#
# The record holds "key: value" lines, at least
#   table:    <Name>.bin
#   layout:   element type and shape
#   bytes:    size of the table file
#   sha256:   SHA-256 of the table file
#   command:  the generator's command line
#   seed:     its seed
#   inputs:   the data it read
#   held-out: figures measured on held-out data with the committed table
# (tools/modeltables/ModelTables.h writes tables and records for the training
# programs; the test models.tables_match_records checks every table against
# its record with cmake/CheckModelTables.cmake.)
#
# sdk_model_tables(<objects target> <folder>) builds every <folder>/*.bin into
# the target as constant data (assembler .incbin in a generated source), under
# the hidden symbols sdk_table_<Name> and sdk_table_<Name>_end; C++ code
# declares them with SDK_MODEL_TABLE (facequality/models/ModelTable.h).
function(sdk_model_tables target folder)
  file(GLOB tables CONFIGURE_DEPENDS "${folder}/*.bin")
  foreach(table IN LISTS tables)
    get_filename_component(name "${table}" NAME_WE)
    if(NOT name MATCHES "^[A-Za-z][A-Za-z0-9_]*$")
      message(FATAL_ERROR "model table ${table}: the name must be a C identifier")
    endif()
    set(symbol "sdk_table_${name}")
    set(out "${CMAKE_CURRENT_BINARY_DIR}/model_tables/${target}/${name}.cpp")
    file(CONFIGURE OUTPUT "${out}" CONTENT "// Generated from ${table}; do not edit.
__asm__(
    \".section .rodata\\n\"
    \".balign 64\\n\"
    \".globl ${symbol}\\n\"
    \".hidden ${symbol}\\n\"
    \"${symbol}:\\n\"
    \".incbin \\\"${table}\\\"\\n\"
    \".globl ${symbol}_end\\n\"
    \".hidden ${symbol}_end\\n\"
    \"${symbol}_end:\\n\"
    \".previous\\n\");
")
    set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${table}")
    target_sources(${target} PRIVATE "${out}")
  endforeach()
endfunction()
