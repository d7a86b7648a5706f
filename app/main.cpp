// vellumo-setup: the process entry. Chooses one run from the command line and
// the sandbox variable (the check, a quiet exit while another instance runs,
// the uninstall hand-off, a silent job, the window) and returns its exit code.
#include "app/startup.hpp"

int main() { return vellumo::run_program(); }
