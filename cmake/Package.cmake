# Builds the release ZIP (the package target, cmake -P): installs into a fresh
# staging folder, where cmake/PackageSign.cmake signs cleaner.exe and writes
# SHA256SUMS, then writes the ZIP with cmake/zip_package.py, its entries stamped
# with the time source_epoch gives, so that two builds of one commit give the same
# bytes.
#
# Set with -D: BINARY_DIR, the build folder; SOURCE_DIR; STAGE_DIR; OUTPUT, the ZIP;
# PYTHON, the Python interpreter.

include("${CMAKE_CURRENT_LIST_DIR}/SourceEpoch.cmake")
source_epoch(epoch "${SOURCE_DIR}" "the package ZIP")

file(REMOVE_RECURSE "${STAGE_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BINARY_DIR}" --prefix "${STAGE_DIR}"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/zip_package.py"
                        --epoch "${epoch}" --output "${OUTPUT}" "${STAGE_DIR}"
                        cleaner.exe config.ini USAGE.txt SHA256SUMS
                COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Package: ${OUTPUT}")
