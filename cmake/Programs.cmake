# The eight benchmark programs, the one list of them. Each entry is
# family:variant:runtime; the program is named family_variant, the family's
# reference is its variant "ref", and the runtime is "compiled-in" (the whole
# archive linked in) or "shared" (liblog.so, found by the loader's search).
# Everything else that names the programs derives from this list:
#   COVLOG_PROGRAMS                   the names, in suite order
#   COVLOG_PROGRAM_<name>_FAMILY, _VARIANT, _RUNTIME
#   covlog::suite_list                suite_programs.h, the list as a C++ array
#   <build>/suite-programs.txt        one line per program: family variant name runtime
set(COVLOG_PROGRAM_TABLE
  curvelen:ref:compiled-in
  curvelen:a:compiled-in
  curvelen:b:shared
  curvelen:c:shared
  sinquad:ref:compiled-in
  sinquad:a:compiled-in
  sinquad:b:shared
  sinquad:c:shared)

set(COVLOG_PROGRAMS)
set(covlog_suite_entries "")
set(covlog_suite_lines "")
foreach(entry ${COVLOG_PROGRAM_TABLE})
  string(REPLACE ":" ";" fields ${entry})
  list(GET fields 0 family)
  list(GET fields 1 variant)
  list(GET fields 2 runtime)
  set(name ${family}_${variant})
  list(APPEND COVLOG_PROGRAMS ${name})
  set(COVLOG_PROGRAM_${name}_FAMILY ${family})
  set(COVLOG_PROGRAM_${name}_VARIANT ${variant})
  set(COVLOG_PROGRAM_${name}_RUNTIME ${runtime})
  string(REPLACE "-" "_" runtime_enum ${runtime})
  string(APPEND covlog_suite_entries
    "    {\"${family}\", \"${variant}\", \"${name}\", \"${family}_ref\", Runtime::${runtime_enum}},\n")
  string(APPEND covlog_suite_lines "${family} ${variant} ${name} ${runtime}\n")
endforeach()
list(LENGTH COVLOG_PROGRAMS COVLOG_PROGRAM_COUNT)

set(covlog_generated_dir ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/suite_programs.h.in ${covlog_generated_dir}/suite_programs.h @ONLY)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/suite-programs.txt CONTENT "${covlog_suite_lines}")

add_library(covlog_suite_list INTERFACE)
target_include_directories(covlog_suite_list INTERFACE ${covlog_generated_dir})
add_library(covlog::suite_list ALIAS covlog_suite_list)
