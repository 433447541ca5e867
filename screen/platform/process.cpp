#include "screen/platform/process.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {

constexpr int EXIT_CTRL_C = 130; // as a shell reports an end by SIGINT
constexpr int EXIT_HANGUP = 129; // as by SIGHUP

// Every signal whose default action ends the process, apart from KILL and
// STOP, which cannot be caught: each ends the program through the one routine
// below. The real-time signals end it too and are added as a range. POSIX
// names the first nineteen; the others are a system's own, taken where it has
// them. SIGPOLL is Linux's SIGIO; a BSD's SIGIO is ignored by default, and it
// has no SIGPOLL.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

sigset_t ending_set; // ENDING_SIGNALS and the real-time signals

alignas(16) char signal_stack[64 * 1024]; // a stack overflow still restores

// The device's restore, set before the first handler is installed.
void (*give_back_device)();

// While on, a file size limit hit by the program's own write makes that
// write fail with EFBIG: the handler returns instead of ending the program.
volatile sig_atomic_t file_size_errors_on;

// Calls each of the ending signals in turn. The real-time signals are the C
// library's: it may keep the first few for itself (glibc two, musl three).
void for_each_ending_signal(void (*step)(int signal_number)) {
    for (int s : ENDING_SIGNALS) step(s);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) step(s);
#endif
}

void fill_ending_set() {
    sigemptyset(&ending_set);
    for_each_ending_signal([](int s) { sigaddset(&ending_set, s); });
}

// The ending signals' handler blocks every other ending signal while it runs.
void set_ending_action(int signal_number, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_ONSTACK | SA_SIGINFO;
    action.sa_mask = ending_set;
    sigaction(signal_number, &action, nullptr);
}

void use_signal_stack() {
    stack_t alternate;
    alternate.ss_sp = signal_stack;
    alternate.ss_size = sizeof signal_stack;
    alternate.ss_flags = 0;
    sigaltstack(&alternate, nullptr);
}

// The one way out of an abnormal end: no half-written file left (or the old
// content put back), the terminal given back, then the line on standard
// error that says what became of a conversion under way.
void end_abnormally() {
    pc_run_exit_cleanup();
    if (give_back_device) give_back_device();
    pc_run_exit_notice();
}

// The kernel's own SIGXFSZ names the process itself as its sender.
bool own_file_size_signal(int signal_number, const siginfo_t* info) {
    return signal_number == SIGXFSZ && file_size_errors_on && info && info->si_pid == getpid();
}

// The program ends as the signal says: once the routine has run, the same
// signal is raised again with its default action, so that whoever waits for
// the program sees it ended by that signal (and a crash signal leaves its core
// dump), and the handler never returns into the code that faulted.
void on_ending_signal(int signal_number, siginfo_t* info, void*) {
    if (own_file_size_signal(signal_number, info)) return;
    end_abnormally();
    process_raise_with_default_action(signal_number);
}

} // namespace

void process_catch_ending_signals(void (*give_back)()) {
    give_back_device = give_back;
    use_signal_stack();
    fill_ending_set();
    for_each_ending_signal([](int s) { set_ending_action(s, on_ending_signal); });
}

void process_release_ending_signals() {
    for_each_ending_signal([](int s) { process_set_handler(s, SIG_DFL); });
}

[[noreturn]] void process_end(pc_end why) {
    // The ending signals wait from here on: a signal that came now would cut
    // the routine short, with an output half put back and nothing said.
    fill_ending_set();
    pthread_sigmask(SIG_BLOCK, &ending_set, nullptr);
    end_abnormally();
    _exit(why == pc_end::ctrl_c ? EXIT_CTRL_C : EXIT_HANGUP);
}

void process_file_size_errors(bool on) {
    file_size_errors_on = on;
}

void process_set_handler(int signal_number, void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

void process_raise_with_default_action(int signal_number) {
    process_set_handler(signal_number, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(signal_number);
}
