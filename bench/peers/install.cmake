# cmake -DNPM=... -DSOURCE=<bench/peers> -DTARGET=<folder in the build> -DSTAMP=<file> -P install.cmake
# Installs the pinned peers with npm ci. A failure (no registry, say) is a warning: the stamp is
# not written, so the next build tries again, and the benchmarks meanwhile run without peers.
file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json DESTINATION ${TARGET})
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                WORKING_DIRECTORY ${TARGET}
                RESULT_VARIABLE result)
if(result EQUAL 0)
  file(TOUCH ${STAMP})
else()
  message(WARNING "npm ci of the benchmark peers failed (${result}); benchmarks will run without them")
endif()
