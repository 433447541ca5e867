// libstdc++ here was configured for glibc. Its headers ask glibc's version
// macro and name two glibc types and calls; these are musl's answers.
#pragma once

// Every question its headers ask of the version (gets undeclared, no old
// isinf and isnan, pthread_self and the threads calls in libc itself) musl
// answers as a current glibc does.
#define __GLIBC_PREREQ(major, minor) 1

#include <locale.h>
#include <pthread.h>
#include <time.h>

typedef locale_t __locale_t;

// Named by std::condition_variable's clock waits, which the program does not
// use: declared, not defined, so a use fails the link instead of running.
extern "C" int pthread_cond_clockwait(pthread_cond_t*, pthread_mutex_t*, clockid_t,
                                      const struct timespec*);
