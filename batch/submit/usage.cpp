// Usage texts of the submit, modify and restart commands, chosen by the option word and the
// batch mode; printed when the option parser meets a bad argument.
#include "batch/submit/usage.h"

#include <unistd.h>

#include <cstring>

#include "base/runtime/log.h"
#include "base/port/port.h"
#include "batch/api/except.h"
#include "batch/api/qzbinit.h"
#include "batch/api/qzbutil.h"

namespace
{

// Bits of the batch mode word a piece needs (0: always printed).
constexpr int MODE_BATCH = 0x1;
// The two mode bits can be combined: with 0x3, pieces of both kinds are printed, while with 0x1
// the MODE_JS pieces are skipped and the rest keep their order.
constexpr int MODE_JS = 0x2;

// One fragment of a usage text, not necessarily a whole line. A line may be spread over several
// pieces so that a part of it can depend on the mode, and each piece therefore carries its own
// newline or leaves it to a later one.
struct UsagePiece {
    // Having any one of these bits set in the current mode is enough to print the piece; it need
    // not match them all.
    int mode;
    const char *text;
};

// Every piece here has mode 0, so the restart usage comes out the same whatever the batch mode is.
const UsagePiece restartUsage[] = {
    {0, "Usage"},
    {0, ": rodadova [-h] [-V] [-x] [-f] [-N] [-B] [-q \"queue_name...\"] \n"},
    {0, "\t\t[-m \"host_name[+[pref_level]] | host_group[+[pref_level]]...]\"\n"},
    {0, "\t\t[-w 'dependency_expression'] [-b begin_time] [-t term_time]\n"},
    {0, "\t\t[-wa job_warning_action] [-wt job_action_warning_time]\n"},
    {0, "\t\t[-c [hour:]minute[/host_name|/host_model]]\n"},
    {0, "\t\t[-F file_limit] [-D data_limit]\n"},
    {0, "\t\t[-C core_limit] [-M mem_limit] \n"},
    {0, "\t\t[-W run_limit[/host_name|/host_model]] \n"},
    {0, "\t\t[-S stack_limit] [-E \"pre_exec_command [argument ...]\"]\n"},
    {0, "\t\t[-G user_group] [-g job_group] checkpoint_dir[job_ID | \"job_ID[index]\"]\n"},
    {0, "\t\t[-a additional_dari_information]\n"},
};

// Order matters, because the mode-dependent pieces share line ends with their neighbours. Without
// MODE_JS, the bare newline piece ends the "rodi [-h] [-V] [-x | -xn]" line. With MODE_JS, " [-O]"
// ends that line itself, and the same newline closes the -T and -X line instead. Moving or
// dropping one of these pieces would run two lines together or leave a blank one.
const UsagePiece modifyUsage[] = {
    {0, "Usage"},
    {0, ": rodi [-h] [-V] [-x | -xn]"},
    {MODE_JS, " [-O]\n"},
    {MODE_JS, "\t\t[-T time_event | -Tn] [[-X except_handler] ... | -Xn]"},
    {0, "\n"},
    {MODE_BATCH, "\t\t[-r | -rn] [-N | -Nn] [-B | -Bn]\n"},
    {MODE_BATCH, "\t\t[-c cpu_limit[/host_spec] | -cn] [-F file_limit | -Fn]\n"},
    {MODE_BATCH, "\t\t[-M mem_limit | -Mn] [-D data_limit | -Dn] [-S stack_limit | -Sn]\n"},
    {MODE_BATCH, "\t\t[-p process_limit | -pn] [-T thread_limit | -Tn]\n"},
    {MODE_BATCH, "\t\t[-C core_limit | -Cn] [-W run_limit[/host_spec] | -Wn ] [-ul | -uln]\n"},
    {MODE_BATCH, "\t\t[-k chkpnt_dir [init=initial_chkpnt_period] [chkpnt_period] | -kn] [-P "
                 "project_name | -Pn]\n"},
    {MODE_BATCH, "\t\t[-L login_shell | -Ln] [-G user_group | -Gn]\n"},
    {0, "\t\t[-w depend_cond | -wn] [-R res_req [-R res_req ...]| -Rn] [-J job_name | -Jn] [-Jd "
        "job_description | -Jdn]\n"},
    {0, "\t\t[-wa job_warning_action | -wan] [-wt job_action_warning_time | -wtn]\n"},
    {0, "\t\t[-q queue_name ... | -qn] [-Q requeue_exit_values | -Qn]\n"},
    {0, "\t\t[-m \"host_name[@cluster_name][[!] | +[pref_level]] | host_group[[!] | +[pref_level]] "
        "...\" | -mn]\n"},
    {0, "\t\t[-n min_processors[,max_processors] | -nn]\n"},
    {0, "\t\t[-b begin_time | -bn] [-t term_time | -tn]\n"},
    {0, "\t\t[-U reservation_id | -Un]\n"},
    {0, "\t\t[-i in_file | -is in_file | -in | -isn]\n"},
    {0, "\t\t[-o out_file | -on | -oo out_file] [-e err_file | -en | -eo err_file]\n"},
    {0, "\t\t[-u mail_user | -un] [[-f \"lfile op [rfile]\"] ... | -fn] \n"},
    {0, "\t\t[-E \"pre_exec_command [argument ...]\" | -En]\n"},
    {0, "\t\t[-Ep \"post_exec_command [argument ...]\" | -Epn]\n"},
    {0, "\t\t[-sp job_priority | -spn] [-mig migration_threshold | -mign]\n"},
    {0, "\t\t[-Z \"new_command\" | -Zs \"new_command\" | -Zsn] \n"},
    {0, "\t\t[-ext \"external_scheduler_options\" ] \n"},
    {0, "\t\t[-Lp \"license_project\" | -Lpn ] \n"},
    {0, "\t\t[-app application_profile | -appn ] \n"},
    {0, "\t\t[-ar | -arn ] [-rnc resize_notify_command | -rncn]\n"},
    {0, "\t\t[-We run_time[/host_spec] | -We+ run_time | -Wep percentage | -Wen ]\n"},
    {0, "\t\t[-cwd \"current_working_directory\" | -cwdn ]\n"},
    {0, "\t\t[-v swap_limit | -vn]\n"},
    {0, "\t\t[-a additional_dari_information]\n"},
    {0, "\t\t[ jobId | \"jobId[index_list]\" ] \n"},
    {0, "       rodi [-g job_group | -gn] [jobId] \n"},
    {0, "       rodi [-sla service_class | -slan] [jobId] \n"},
    {0, "       rodi [-aps absolute_priority | -apsn] [jobId] \n"},
};

// The bare newline piece is shared here too: in MODE_BATCH it closes the -k line, which has no
// newline of its own, and otherwise it closes the opening "dozo [-x] [-H]" line. It must stay
// unconditional and directly after the batch pieces.
const UsagePiece submitUsage[] = {
    {0, "Usage"},
    {0, ": dozo [-x] [-H]"},
    {MODE_BATCH,
     " [-r | -rn] [-N] [-B] [-ar] [-I | -K | -Ip | -Is | -IS | -ISp | -ISs | -IX] [-tty]\n"},
    {MODE_BATCH, "\t\t[-L login_shell] [-c cpu_limit[/host_spec]] [-F file_limit]\n"},
    {MODE_BATCH,
     "\t\t[-W run_limit[/host_spec]] [-P project_name] [-G user_group] [-g job_group]\n"},
    {MODE_BATCH,
     "\t\t[-k chkpnt_dir [init=initial_chkpnt_period] [chkpnt_period] [method=method_name]]"},
    {0, "\n"},
    {MODE_JS, "\t\t[-T time_event] [[-X except_handler] ...]\n"},
    {0, "\t\t[-q queue_name ...] [-R res_req [-R res_req ...]]\n"},
    {0, "\t\t[-Q requeue_exit_values]\n"},
    {0, "\t\t[-m \"host_name[@cluster_name][[!] | +[pref_level]] | host_group[[!] | +[pref_level]] "
        "...]\"\n"},
    {0, "\t\t[-n min_processors[,max_processors]] [-J job_name] [-Jd job_description]\n"},
    {0, "\t\t[-b begin_time] [-t term_time] [-u mail_user]\n"},
    {0, "\t\t[-U reservation_id]\n"},
    {0,
     "\t\t[-i in_file | -is in_file] [-o out_file | -oo out_file] [-e err_file | -eo err_file]\n"},
    {0, "\t\t[-p process_limit] [-M mem_limit] [-D data_limit]\n"},
    {0, "\t\t[-S stack_limit]  [-v swap_limit]\n"},
    {0, "\t\t[-T thread_limit] [-ul]\n"},
    {0, "\t\t[[-f \"lfile op [rfile]\"] ...] [-w depend_cond]\n"},
    {0, "\t\t[-wa job_warning_action] [-wt job_action_warning_time]\n"},
    {0, "\t\t[-E \"pre_exec_command [argument ...]\"] [-Zs]\n"},
    {0, "\t\t[-Ep \"post_exec_command [argument ...]\"]\n"},
    {0, "\t\t[-sp job_priority] [-mig migration_threshold]\n"},
    {0, "\t\t[-sla service_class]\n"},
    {0, "\t\t[-ext \"external_scheduler_options\" ] \n"},
    {0, "\t\t[-Lp \"license_project\" ] \n"},
    {0, "\t\t[-app application_profile]\n"},
    {0, "\t\t[-jsdl JSDL_file]\n"},
    {0, "\t\t[-jsdl_strict JSDL_file]\n"},
    {0, "\t\t[-We run_time[/host_spec]]\n"},
    {0, "\t\t[-cwd \"current_working_directory\"]\n"},
    {0, "\t\t[-rnc resize_notify_command]\n"},
    {0, "\t\t[-a additional_dari_information]\n"},
    {0, "\t\t[command [argument ...]]\n"},
    {0, "       dozo [-pack jobs_submission_file]\n"},
    {0, "       dozo [-h] [-V]\n"},
};

// Plain strings without mode bits, since the whole text is printed or none of it. The parentheses
// mark adjacent literals that join into one element; the commas between elements only affect how
// the text is split, not what is printed.
const char *const vidadUsage[] = {
    "Usage",
    ": vidad [dozo_options] command [arguments]\n",
    "vidad [-h | -V]\n\n",
    ("vidad is a wrapper around dozo to submit jobs to hosts that have Microsoft Terminal Services "
     "installed. Only Windows dozo options are supported for vidad. The dozo option -o out_file is "
     "not supported.\n\n"),
    ("If vidad -I is specified, a terminal display is visible on the submission host after the job "
     "has been started.\n\n"),
    "You can view job output with the command vedara.\n",
    "vidad sets the environment variables QZB_TSJOB and QZM_LOGON_DESKTOP.\n\n",
};

// The array is taken by reference so that its length is deduced from the table; pieces can be
// added without keeping a count or an end marker.
template <size_t N> void writePieces(FILE *out, const UsagePiece (&pieces)[N], int mode)
{
    // The zero test has to come first in meaning: mode & 0 is always 0, so unconditional pieces
    // would never pass the mask test alone.
    for (const UsagePiece &p : pieces)
        if (p.mode == 0 || (mode & p.mode) != 0)
            fputs(p.text, out);
}

// The terminal services wrapper prints its own lines before the submit usage.
bool runningAsVidad()
{
    char path[PORT_BINARY_PATH_MAX];
    // A failed lookup is only logged and counts as not being the wrapper, so the caller still
    // prints the ordinary submit usage. The path buffer is not read in that case.
    if (!getBinaryPathByPid(static_cast<int>(getpid()), path)) {
        qz_logMsg(LOG_DEBUG, "getBinaryPathByPid() failed");
        return false;
    }
    // The search is for a backslash, so a path without one gives null and the answer is false.
    const char *last = strrchr(path, '\\');
    // The backslash is part of the comparison, so the whole file name has to match:
    // "C:\bin\vidad.exe" yields "\vidad.exe" and is accepted, while "C:\bin\myvidad.exe" is not.
    return last != nullptr && strEqualNoCase_(last, "\\vidad.exe");
}

} // namespace

extern "C" {

// Does the choosing and writing with everything passed in, so the result depends on neither the
// global mode nor the name of the running binary. A null stream is accepted and writes nothing.
void writeSubmitUsage_(FILE *out, unsigned int options, int mode, int wrapper)
{
    if (out == nullptr)
        return;
    // Restart is tested before modify, so if both bits are set the restart usage is printed.
    if ((options & QZB_SUB_RESTART) != 0) {
        writePieces(out, restartUsage, mode);
    } else if ((options & QZB_SUB_MODIFY) != 0) {
        writePieces(out, modifyUsage, mode);
    } else {
        // The wrapper flag counts only on the submit branch. The wrapper's text comes first and
        // the submit table follows with its own "Usage" heading.
        if (wrapper)
            for (const char *text : vidadUsage)
                fputs(text, out);
        writePieces(out, submitUsage, mode);
    }
    // Pushes the text out before returning, which matters when the stream is buffered and the
    // process carries on.
    fflush(out);
}

// The process goes on: a library inside another program never ends it; the option parser
// returns its failure after the text is out.
void printSubmitUsage(unsigned int options, char **errBuf)
{
    // A caller that passes an error buffer gets no usage on stderr; the buffer itself is left
    // untouched here.
    if (errBuf != nullptr)
        return;
    // The option bits are tested first, so the binary path is looked up only for a plain
    // submission, the one case where the wrapper text can appear.
    const bool wrapper = (options & (QZB_SUB_RESTART | QZB_SUB_MODIFY)) == 0 && runningAsVidad();
    // qzbMode is read at the time of printing, so the text follows the mode in force then, not the
    // one at registration.
    writeSubmitUsage_(stderr, options, qzbMode, wrapper ? 1 : 0);
}

} // extern "C"

namespace
{

// A bad argument list raised during submission prints this usage.
const int lentToExceptions = [] {
    // Runs as part of this variable's initialization, so the function is handed over without any
    // explicit setup call. The variable exists only for that side effect, and its value 0 carries
    // no meaning.
    qzbLendSubmitUsage_(printSubmitUsage);
    return 0;
}();

} // namespace
