/*
 * Maps each Error to its enumerator's name through the shared error list.
 */
#include "core/errors.hpp"

std::string_view errorName(Error e)
{
    switch (e) {
#define MOVRIK_ERROR_NAME(name)                                                                                        \
    case Error::name: return #name;
        MOVRIK_ERRORS(MOVRIK_ERROR_NAME)
#undef MOVRIK_ERROR_NAME
    }
    // Reached only for values outside the list.
    return "Unexpected";
}
