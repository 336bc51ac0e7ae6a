#pragma once

#include <signal.h>
#include <spawn.h>

// A child started with these attributes begins with no signal blocked and every signal at its
// default action, whatever the starting thread has blocked or ignored. The caller adds
// POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF to the flags it sets.
inline void cleanSignalsForSpawn(posix_spawnattr_t &attributes)
{
    sigset_t signalSet;
    sigemptyset(&signalSet);
    posix_spawnattr_setsigmask(&attributes, &signalSet);
    sigfillset(&signalSet);
    sigdelset(&signalSet, SIGKILL);
    sigdelset(&signalSet, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &signalSet);
}
