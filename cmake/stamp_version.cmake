# Writes OUT with the revision values of the checkout at SRC. Outside a git
# checkout every value reads "not generated". The file is only rewritten
# when a value changed, so an unchanged tree does not relink.
set(wc "not generated")
set(last "not generated")
set(date "not generated")

find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SRC} rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE head RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0)
    # "N-hash": commits since the newest tag (0 without one), then the hash.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SRC} describe --tags --long
                    OUTPUT_VARIABLE desc RESULT_VARIABLE drc
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(dist 0)
    if(drc EQUAL 0 AND desc MATCHES "-([0-9]+)-g[0-9a-f]+$")
      set(dist ${CMAKE_MATCH_1})
    endif()
    set(wc "${dist}-${head}")
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SRC} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE dirty OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(dirty)
      string(APPEND wc "-modified")
    endif()
    # The last commit that changed code (documents do not count).
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SRC} log -1 --format=%h%n%cd --date=default
                            -- . ":(exclude)*.md"
                    OUTPUT_VARIABLE lastlog OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(lastlog)
      string(REPLACE "\n" ";" lastlog "${lastlog}")
      list(GET lastlog 0 lhash)
      list(GET lastlog 1 date)
      string(SUBSTRING "${lhash}" 0 7 lhash)
      set(last "0-${lhash}")
    endif()
  endif()
endif()

set(content "/* Generated at build time: do not edit. */
const char *const hub_wc_rev = \"${wc}\";
const char *const hub_last_rev = \"${last}\";
const char *const hub_last_date = \"${date}\";
")
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUT} "${content}")
endif()
