// Compiled into each program on its own, so a program for tests can point at a model server on this machine.
#include "models/PlayerModelDb.hpp"

#ifndef MOVRIK_DATA_REPO_DOMAIN
#error "MOVRIK_DATA_REPO_DOMAIN is set by the build (the DATA_REPO_DOMAIN setting)"
#endif

const char PlayerModelDb::DATA_REPO_DOMAIN[] = MOVRIK_DATA_REPO_DOMAIN;
