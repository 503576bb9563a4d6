# The parts of the tree as targets. A part is one folder, and its users
# include its headers by the part's name, "PART/NAME.h". Each part's include
# root is a folder of the build that holds one entry only, a link named for
# the part pointing at its sources, so that a target sees the headers of the
# parts it links and of no other: an include of a part it does not link
# fails to compile (tests/parts checks that it does).

# The one list of warnings of everything but the library, which keeps its
# own stricter list (src/CMakeLists.txt).
set(VANTREL_WARNINGS -Wall -Wextra -Wshadow -Werror)
# The installed programs' hardening: a read-only global offset table, as
# Debian's own programs have.
set(VANTREL_PROGRAM_LINK_OPTIONS -Wl,-z,relro -Wl,-z,now)
set(VANTREL_INCLUDE_ROOTS ${PROJECT_BINARY_DIR}/include-roots)

# vantrel_include_root(PART FOLDER OUT): the include root whose one entry is
# PART, a link to FOLDER; its path in OUT.
function(vantrel_include_root part folder out)
  set(root ${VANTREL_INCLUDE_ROOTS}/${part})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${folder} ${root}/${part} SYMBOLIC)
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# vantrel_part(TARGET [STATIC|SHARED|EXECUTABLE] [PIC]
#              [PART NAME] [INCLUDE_ROOT FOLDER]
#              SOURCES ... [LINKS ...] [PRIVATE_LINKS ...])
#
# A library (static unless said) or a program of the part in the current
# folder, compiled with the one list of warnings. A library's users see the
# part's include root: NAME (the folder's own name unless given) pointing at
# the current folder; INCLUDE_ROOT FOLDER instead takes FOLDER itself as the
# root (the program, whose subfolders are its own). LINKS are the parts its
# users may reach through it, PRIVATE_LINKS those only it uses. A program
# goes into the build's bin/ with the installed programs' hardening.
function(vantrel_part target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STATIC;SHARED;EXECUTABLE;PIC"
                        "PART;INCLUDE_ROOT" "SOURCES;LINKS;PRIVATE_LINKS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vantrel_part(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_EXECUTABLE)
    add_executable(${target} ${arg_SOURCES})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VANTREL_PROGRAM_DIR})
    target_link_options(${target} PRIVATE ${VANTREL_PROGRAM_LINK_OPTIONS})
  else()
    if(arg_SHARED)
      add_library(${target} SHARED ${arg_SOURCES})
    else()
      add_library(${target} STATIC ${arg_SOURCES})
    endif()
    if(arg_INCLUDE_ROOT)
      set(root ${arg_INCLUDE_ROOT})
    else()
      if(arg_PART)
        set(part ${arg_PART})
      else()
        get_filename_component(part ${CMAKE_CURRENT_SOURCE_DIR} NAME)
      endif()
      vantrel_include_root(${part} ${CMAKE_CURRENT_SOURCE_DIR} root)
    endif()
    target_include_directories(${target} PUBLIC ${root})
  endif()
  if(arg_PIC)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${VANTREL_WARNINGS}>)
  # The sanitizer build compiles the tools quicker (sanitize.cmake says why).
  if(VANTREL_SANITIZE)
    target_compile_options(${target} PRIVATE ${VANTREL_SANITIZE_QUICK_FLAGS})
  endif()
  target_link_libraries(${target} PUBLIC ${arg_LINKS} PRIVATE ${arg_PRIVATE_LINKS})
endfunction()
