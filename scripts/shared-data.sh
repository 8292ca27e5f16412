# Sourced, not run: which shared data folder a build's tests and example hosts
# read, by the rule the tests themselves follow, so that every script that
# runs them checks and passes on the same folder.
#
# shared_data_of_build BUILD_DIR sets
#   shared_data        $SDK_SHARED_DATA, else the folder BUILD_DIR was
#                      configured with, else ../shared/data: the folder a
#                      first configure takes when SDK_SHARED_DATA is not set
#   shared_data_from   where it came from: environment, cmake or default
#   shared_data_built  the build's own setting, SDK_SHARED_DATA_DIR in its
#                      CMakeCache.txt (empty before a configure has kept one):
#                      what the tests read once SDK_SHARED_DATA is unset
# A relative folder is taken from the project root, where the scripts run.
shared_data_of_build() {
  # The type is PATH once the project has declared the setting; a -D without
  # a type that never reached that declaration leaves it untyped.
  shared_data_built=$( (sed -n 's/^SDK_SHARED_DATA_DIR:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null || true) | tail -n 1)
  if [ -n "${SDK_SHARED_DATA:-}" ]; then
    shared_data=$SDK_SHARED_DATA
    shared_data_from=environment
  elif [ -n "$shared_data_built" ]; then
    shared_data=$shared_data_built
    shared_data_from=cmake
  else
    shared_data=../shared/data
    shared_data_from=default
  fi
}
