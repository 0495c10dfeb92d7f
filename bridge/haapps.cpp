// getHAAppListC and actionHAApplicationC: HA applications listed from the service controller
// and the kernel daemon's containers, and the actions on them with the administrator's
// credential.
#include "bridge/haapps.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bridge/classcache.h"
#include "bridge/hadef.h"
#include "bridge/haorch.h"
#include "bridge/hasettings.h"
#include "bridge/javaconv.h"
#include "bridge/javalog.h"
#include "bridge/nativeguard.h"

namespace
{

// Limits for a migration: the seconds to wait for a service to stop, and the number of polls, one
// second apart, for it to start. They are atomic because haSetMigrateBounds_ can change them while
// another thread migrates.
std::atomic<int> stopWaitSeconds{3600};
std::atomic<int> startPolls{30};

// The controller's record of one service as an HA definition, released on every path.
struct HaRecord {
    ha_service_record rec;
    HaRecord() { ha_def_init(&rec); }
    ~HaRecord() { ha_def_free(&rec); }
    HaRecord(const HaRecord &) = delete;
    HaRecord &operator=(const HaRecord &) = delete;
};

void sleepSecond()
{
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Calls a setter taking a text; false with a Java error pending.
bool setText(JNIEnv *env, jobject obj, jmethodID m, const char *text)
{
    // The local reference is dropped on return; the Java object keeps the string through its own
    // field.
    LocalRef s(env, newStringOrNull(env, text));
    if (env->ExceptionCheck())
        return false;
    env->CallVoidMethod(obj, m, s.get());
    return !env->ExceptionCheck();
}

bool setInt(JNIEnv *env, jobject obj, jmethodID m, int value)
{
    // A Java setter reports failure only by an exception, so the pending check is the whole
    // result. Callers must stop at false, because further JNI calls are not allowed while the
    // exception is pending.
    env->CallVoidMethod(obj, m, static_cast<jint>(value));
    return !env->ExceptionCheck();
}

bool add(JNIEnv *env, jobject list, jobject item)
{
    // The boolean that ArrayList.add returns is ignored, as it is true for every append; only an
    // exception, such as one for lack of memory, counts as failure.
    env->CallBooleanMethod(list, classCache.arrayList.add, item);
    return !env->ExceptionCheck();
}

// Builds one ApplicationInstance from a joined entry and returns a local reference that the caller
// must release. On failure it returns null, having dropped the half-filled object.
jobject newInstance(JNIEnv *env, const ha_instance_entry &e)
{
    const auto &c = classCache.applicationInstance;
    jobject obj = newEmptyObject(env, c.cls, c.init);
    if (obj == nullptr)
        return nullptr;
    // Java's Date takes milliseconds, so the seconds are multiplied by 1000: 1700000000 becomes
    // 1700000000000. The cast to 64 bits comes first, or the product could overflow.
    LocalRef date(env, env->NewObject(classCache.date.cls, classCache.date.init,
                                      static_cast<jlong>(e.startTime) * 1000));
    if (!setInt(env, obj, c.setPid, e.pid) ||
        !setText(env, obj, c.setStatus, ha_instance_status(e.state)) ||
        !setText(env, obj, c.setRunningHost, e.host) || date.get() == nullptr) {
        env->DeleteLocalRef(obj);
        return nullptr;
    }
    env->CallVoidMethod(obj, c.setStartTime, date.get());
    if (env->ExceptionCheck()) {
        env->DeleteLocalRef(obj);
        return nullptr;
    }
    return obj;
}

// One HAApplication with its instances; NULL with a Java error pending.
jobject newApplication(JNIEnv *env, const avuscServiceInfo &svc, const vemContainerList &containers,
                       ha_service_record &rec)
{
    const auto &c = classCache.haApplication;
    jobject app = newEmptyObject(env, c.cls, c.init);
    if (app == nullptr)
        return nullptr;
    // The && chain stops at the first setter that fails, so no later setter runs with a Java error
    // pending. These fields are set before the containers are joined in.
    bool ok = setText(env, app, c.setName, svc.def.name) &&
              setText(env, app, c.setVersion, rec.version) &&
              setText(env, app, c.setStatus, ha_app_status(rec.state)) &&
              setInt(env, app, c.setMaxInstances, rec.maxInstances);
    // The running count and the instance array are read from rec only after this join of the
    // service with the containers; moving the reads above it would miss its results.
    ha_join_instances(&svc, &containers, &rec);
    ok = ok && setInt(env, app, c.setRunningInstances, rec.runningCount);
    // The list is created only if all went well so far; otherwise the wrapper holds null and the
    // steps below are skipped.
    LocalRef list(env, ok ? newEmptyObject(env, classCache.arrayList.cls, classCache.arrayList.init)
                          : nullptr);
    ok = ok && list.get() != nullptr;
    for (int i = 0; ok && i < rec.instanceCount; i++) {
        // Each instance reference lives for one round only, so the number of local references does
        // not grow with the number of instances.
        LocalRef inst(env, newInstance(env, rec.instances[i]));
        ok = inst.get() != nullptr && add(env, list.get(), inst.get());
    }
    if (ok) {
        env->CallVoidMethod(app, c.setInstances, list.get());
        ok = !env->ExceptionCheck();
    }
    // The single failure exit: it releases the object and leaves the Java error pending for the
    // caller.
    if (!ok) {
        env->DeleteLocalRef(app);
        return nullptr;
    }
    return app;
}

// The service's migration away from the host its first instance runs on.
class Migration
{
  public:
    // Keeps only pointers and references to its arguments, so they must all outlive run(). act()
    // builds the object as a temporary and runs it in the same statement.
    Migration(const char *name, const std::string &confFile, const HaSettings &settings,
              avuscCredential *cred)
        : name_(name), confFile_(confFile), settings_(settings), cred_(cred)
    {
    }

    // Stops the service, waits for it to come to rest, then closes its old host while it is
    // started again. The result is an empty string for success and a message for failure, the
    // convention that act() and its caller rely on.
    std::string run()
    {
        ServiceList svc;
        if (svc.query(name_) != 0)
            return failed(haScError());
        if (svc.first() == nullptr)
            return failed(avusc_strerror(AVUSCE_NO_SERVICE));
        // Without a running instance there is no host to move away from. This is checked before
        // the stop, so such a service is left untouched.
        if (svc.first()->instanceCount < 1 || svc.first()->instances == nullptr)
            return failed(avusc_strerror(24));
        // Copied into a string because svc is queried again below, before the host name is needed.
        const std::string host =
            svc.first()->instances[0].host != nullptr ? svc.first()->instances[0].host : "";
        if (avusc_stopservice(name_, cred_) != 0)
            return failed(haScError());

        // Wait for the stop: STARTED and DEALLOCATING go on.
        int state = svc.first()->state;
        // The deadline is worked out once, on the steady clock, so neither a change of system time
        // nor a later change of the limit affects a wait already under way.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(stopWaitSeconds);
        // The body runs at least once, so the state tested is always one queried after the stop
        // request and not the one from before it.
        do {
            sleepSecond();
            if (svc.query(name_) != 0)
                return failed(haScError());
            if (svc.first() == nullptr)
                return "WUN JNI: Failed to migrate service, service is not found.";
            state = svc.first()->state;
        } while ((state == 3 || state == 4) && std::chrono::steady_clock::now() < until);
        // Only state 0 lets the migration go on. A wait that ran out, with the state still 3 or 4,
        // ends here as well, and the host has not been closed yet.
        if (state != 0)
            return haFormat("WUN JNI: service state error, state is %d", state);

        // The same configuration as the first handle, logged on as the administrator.
        VemHandle admin(confFile_);
        // This is a second handle, separate from the one the caller holds open; the host control
        // calls are made on it once the administrator is logged on.
        if (admin.get() == nullptr)
            return failed(haVemError());
        // A private copy of the password for the logon. It is wiped straight after the call and
        // before the result is looked at, so the failure path wipes it too.
        std::string pw = cred_->password != nullptr ? cred_->password : "";
        const int logon = vem_logon(admin.get(), settings_.adminUser.c_str(), pw.c_str(), nullptr);
        haWipe(&pw);
        if (logon != 0)
            return failed(haVemError());
        // The result is kept until after the logoff, so the session ends whether or not the move
        // worked.
        std::string result = moveAway(admin.get(), host, &svc);
        vem_logoff(admin.get());
        return result;
    }

  private:
    std::string failed(const std::string &error) const
    {
        return haFormat("WUN JNI Failed Action[%s] Appname[%s]:%s", "migrate", name_,
                        error.c_str());
    }

    static int hostControl(vemHandle *h, const std::string &host, int option, const char *action)
    {
        // The control structure takes non-const pointers, hence the casts. It borrows the texts
        // only for the length of this call.
        vemHostCtl ctl{const_cast<char *>(host.c_str()), option, const_cast<char *>(action)};
        return vem_hostcontrol(h, &ctl);
    }

    // Closes the host, starts the service elsewhere, opens the host again on every path.
    std::string moveAway(vemHandle *h, const std::string &host, ServiceList *svc)
    {
        // Closing comes before the start so that the service cannot be placed on its old host
        // again. If it fails, nothing has been started and there is no host to reopen.
        if (hostControl(h, host, 1, "CLOSE_HOST") != 0)
            return failed(haVemError());
        // Errors from here on are stored instead of returned, so that control always reaches the
        // reopening of the host below.
        std::string error;
        if (avusc_startservice(name_, cred_) != 0) {
            error = haScError();
        } else {
            // Waits up to startPolls rounds of one second, 30 by default, and leaves early at
            // state 3 or on a failed query. Running out of rounds sets no error; the state check
            // at the end reports that case.
            for (int i = 0; i < startPolls; i++) {
                sleepSecond();
                if (svc->query(name_) != 0) {
                    error = haScError();
                    break;
                }
                if (svc->first() != nullptr && svc->first()->state == 3)
                    break;
            }
        }
        // An earlier start or query error takes precedence over a failure to reopen the host,
        // since it tells why the migration failed. The open is tried in both cases.
        if (hostControl(h, host, 0, "OPEN_HOST") != 0 && error.empty())
            return failed(haVemError());
        if (!error.empty())
            return failed(error);
        // Reached only if no call failed, so what remains is to judge the last polled record:
        // gone, in another state, or in state 3, which is success.
        if (svc->first() == nullptr)
            return "WUN JNI: Failed to migrate service, service is not found.";
        if (svc->first()->state != 3)
            return haFormat("WUN JNI: Failed to migrate service, service state is %d",
                            svc->first()->state);
        return "";
    }

    const char *name_;
    const std::string &confFile_;
    const HaSettings &settings_;
    avuscCredential *cred_;
};

// Starts the service first if it has no instance, then asks for the instance restart in either
// case. Returns an empty string for success.
std::string restart(const char *name, avuscCredential *cred)
{
    ServiceList svc;
    // A failed query or an unknown service counts as not running, so the start below is tried and
    // its error is the one reported.
    const bool running =
        svc.query(name) == 0 && svc.first() != nullptr && svc.first()->instanceCount > 0;
    if (!running && avusc_startservice(name, cred) != 0)
        return haFormat("WUN JNI: Failed to restart [%s]:%s", name, haScError().c_str());
    avuscInstanceCtl ctl{nullptr, const_cast<char *>(name), nullptr, 0};
    if (avusc_restartinstance(&ctl, cred) != 0)
        return haFormat("WUN JNI: Failed restart [%s]:%s", name, haScError().c_str());
    return "";
}

// Picks the action by exact, case-sensitive name. An empty result means success; any other text is
// the message for the user.
std::string act(const char *name, const char *action, const std::string &confFile,
                const HaSettings &settings, avuscCredential *cred)
{
    const char *n = name != nullptr ? name : "";
    if (strcmp(action, "stop") == 0) {
        if (avusc_stopservice(name, cred) != 0)
            return haFormat("WUN JNI Failed to stop [%s]:%s", n, haScError().c_str());
        return "";
    }
    if (strcmp(action, "start") == 0) {
        if (avusc_startservice(name, cred) != 0)
            return haFormat("WUN JNI Failed to start [%s]:%s", n, haScError().c_str());
        return "";
    }
    if (strcmp(action, "restart") == 0)
        return restart(name, cred);
    if (strcmp(action, "migrate") == 0)
        return Migration(n, confFile, settings, cred).run();
    return haFormat("WUN JNI: HA Action not supported [%s]", action);
}

} // namespace

// Sets both migration limits; a value of zero or less restores that default. For example, (5, 0)
// gives a 5 second stop wait and 30 start polls. A start wait already running sees the new poll
// count, as the loop reads it each round.
void haSetMigrateBounds_(int stopSeconds, int polls)
{
    stopWaitSeconds = stopSeconds > 0 ? stopSeconds : 3600;
    startPolls = polls > 0 ? polls : 30;
}

extern "C" {

JNIEXPORT jobject JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_getHAAppListC(
    JNIEnv *env, jobject self, jobject, jobject)
{
    // Queries the services and the containers first and creates Java objects only when both have
    // succeeded. A failure in these steps is logged and answered with null, not thrown.
    return guardedLog(
        env, self, "WUN JNI: Failed to get HA Application Status:%s\n", [&]() -> jobject {
            const char *dir = getenv("AVU_CONFDIR");
            if (dir == nullptr) {
                log_message(env, self, HA_NO_CONFDIR, 0);
                return nullptr;
            }
            VemHandle h(haConfFile(dir));
            if (h.get() == nullptr) {
                log_message(env, self,
                            haFormat("WUN JNI: Failed to get HA Application Status:%s\n",
                                     haVemError().c_str())
                                .c_str(),
                            0);
                return nullptr;
            }
            ServiceList services;
            if (services.query(nullptr) != 0) {
                log_message(env, self, "WUN JNI: Query services failed\n", 0);
                return nullptr;
            }
            // One container snapshot serves all services; newApplication picks out each service's
            // instances by joining against it.
            ContainerList containers;
            if (vem_querycontainers(h.get(), &containers.list) != 0) {
                log_message(
                    env, self,
                    haFormat("WUN JNI: Query instances failed: %s\n", haVemError().c_str()).c_str(),
                    0);
                return nullptr;
            }

            const auto &lc = classCache.haApplicationList;
            jobject result = newEmptyObject(env, lc.cls, lc.init);
            if (result == nullptr)
                return nullptr;
            LocalRef apps(env,
                          newEmptyObject(env, classCache.arrayList.cls, classCache.arrayList.init));
            if (apps.get() == nullptr)
                return nullptr;
            int total = 0;
            for (int i = 0; i < services.list.count; i++) {
                avuscServiceInfo &svc = services.list.items[i];
                if (svc.def.name == nullptr)
                    continue;
                // A fresh record for each service, so nothing carries over from the service
                // before, and continue and return release it as well.
                HaRecord r;
                r.rec.name = svc.def.name;
                // Any result but 1 means the service is not listed, and the loop goes on with the
                // next one without an error.
                if (ha_def_from_service(&svc, &r.rec, 0) != 1)
                    continue;
                LocalRef app(env, newApplication(env, svc, containers.list, r.rec));
                if (app.get() == nullptr || !add(env, apps.get(), app.get()))
                    return nullptr;
                // Counts only the applications that were added, so the total matches the list and
                // can be smaller than the number of services.
                total++;
            }
            env->CallVoidMethod(result, lc.setHAApplicationList, apps.get());
            if (env->ExceptionCheck() || !setInt(env, result, lc.setTotal, total))
                return nullptr;
            return result;
        });
}

JNIEXPORT jstring JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_actionHAApplicationC(
    JNIEnv *env, jobject self, jstring name, jstring action, jstring password, jstring confDir)
{
    // Every outcome, failure included, goes back as a text: the checks run from the arguments to
    // the settings to the password, and the first that fails gives the reply.
    return guardedText(env, "WUN JNI: Failed to Perform AVU Action: %s", [&]() -> jstring {
        JavaText nameText(env, name);
        JavaText actionText(env, action);
        JavaText passwordText(env, password);
        JavaText dirText(env, confDir);
        auto reply = [env](const std::string &text) { return newStringOrNull(env, text.c_str()); };
        // A directory given that cannot be copied is no missing setting: it fails as the other
        // texts do.
        for (const JavaText *t : {&nameText, &actionText, &passwordText, &dirText}) {
            if (t->failure() != nullptr)
                return reply(haFormat("WUN JNI: Failed to Perform AVU Action: %s", t->failure()));
        }
        // A directory passed by the caller wins over the environment; AVU_CONFDIR is read only
        // when the argument is null.
        const char *dir = confDir != nullptr ? dirText.get() : getenv("AVU_CONFDIR");
        if (dir == nullptr)
            return reply(HA_NO_CONFDIR);

        HaSettings settings;
        std::string why;
        if (!haLoadActionSettings(env, self, &settings, &why))
            return reply(haFormat("WUN JNI: Failed to Perform AVU Action: %s", why.c_str()));
        // Declared outside the block below because the credential points into this text, which
        // must last until the action is done.
        WipedText pw;
        bool usedDefault = false;
        if (!haResolvePassword(settings, passwordText.get(), &pw.text, &usedDefault, &why))
            return reply(haFormat("WUN JNI: Failed to Perform AVU Action: %s", why.c_str()));
        if (usedDefault)
            log_message(env, self, "WUN JNI: Decrypt Password Failed. Using default password\n", 1);

        const std::string confFile = haConfFile(dir);
        std::string result;
        {
            // The inner block ends the handle's life before the reply string is made.
            VemHandle h(confFile);
            if (h.get() == nullptr) {
                result =
                    haFormat("WUN JNI: Failed to Perform AVU Action: %s", haVemError().c_str());
            } else {
                // The credential borrows the user name and password from settings and pw. Its
                // third member starts as null and is released after the action.
                avuscCredential cred{const_cast<char *>(settings.adminUser.c_str()), pw.text.data(),
                                     nullptr};
                // A null action is passed as an empty text, which matches no known action and
                // comes back as not supported, with nothing between the brackets.
                result = act(nameText.get(), actionText.get() != nullptr ? actionText.get() : "",
                             confFile, settings, &cred);
                // Still null if no call filled it in, and free does nothing with null. It runs
                // before the result is examined, so success and failure both release it.
                free(cred.credential);
                // Turns the empty text that stands for success inside this code into the message
                // Java expects to show.
                if (result.empty())
                    result = "WUN JNI: HA Action Success";
            }
        }
        return reply(result);
    });
}

} // extern "C"
