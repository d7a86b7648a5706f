/*
 * Runs an install or uninstall job inside a catch-all, records a successful uninstall in a
 * process-wide flag, and turns a job's result into its JSON reply.
 */
#include "app/jobs.hpp"

#include <atomic>

#include "engine/uninstall.hpp"

namespace vellumo {

namespace {

// Set by the worker, read by the main thread once the worker has been joined.
std::atomic<bool> an_uninstall_finished{false};

}  // namespace

bool uninstall_finished() { return an_uninstall_finished; }

JobResult run_engine_job(bool uninstall, const ProgressFn& progress) {
    try {
        JobResult result = uninstall ? run_uninstall(progress) : run_install(progress);
        // Only an ok uninstall sets the flag. A failed or thrown job leaves it false, so the
        // installed uninstall.exe is not deleted itself.
        if (uninstall && result.ok) an_uninstall_finished = true;
        return result;
    } catch (...) {
        JobResult stopped;
        stopped.ok = false;
        stopped.error = job_stopped_message;
        return stopped;
    }
}

nlohmann::json job_result_to_json(const JobResult& result) {
    nlohmann::json reply = nlohmann::json::object();
    reply["ok"] = result.ok;
    reply["error"] = result.error;
    // Set before the loop so that a result with no notes still yields "notes": [].
    reply["notes"] = nlohmann::json::array();
    for (const std::string& note : result.notes) reply["notes"].push_back(note);
    return reply;
}

}  // namespace vellumo
