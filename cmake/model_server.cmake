# The model server's base address, a setting of the build. Each model file's address is built behind it in a
# 256-byte buffer (PlayerModelDb); the longest comes from a name of 32 bytes (model_name::kMaxAddressName) with
# every byte written as %XX, twice, under a two-digit repository number. A longer base address would make such
# names fail on every frame.
string(REPEAT "%XX" 32 _longest_name)
string(LENGTH "scmodels_data_31/models/player/${_longest_name}/${_longest_name}.mdl" _longest_path)
math(EXPR MODEL_SERVER_MAX_LENGTH "256 - ${_longest_path}")

# Ends the configuration unless address is an HTTPS address ending in "/" that leaves room for every model's.
function(movrik_check_model_server name address)
  if(NOT address MATCHES "^https://[^\"\\]+/$")
    message(FATAL_ERROR "${name} must be an HTTPS address ending in /, not '${address}'")
  endif()
  string(LENGTH "${address}" length)
  if(length GREATER MODEL_SERVER_MAX_LENGTH)
    message(FATAL_ERROR "${name} is ${length} bytes long; at most ${MODEL_SERVER_MAX_LENGTH} leave room for every "
      "model's address behind it: '${address}'")
  endif()
endfunction()
