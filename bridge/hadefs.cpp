// getHaDefinitionSetC and applyHaDefinitionListC. An apply checks every definition before it
// touches the controller, and puts back what it removed when a later step fails.
#include "bridge/hadefs.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bridge/classcache.h"
#include "bridge/hacommand.h"
#include "bridge/hadef.h"
#include "bridge/haorch.h"
#include "bridge/hasettings.h"
#include "bridge/hatext.h"
#include "bridge/haxml.h"
#include "bridge/javaconv.h"
#include "bridge/javalog.h"
#include "bridge/nativeguard.h"

namespace
{

// Lists the controller's HA definitions as a Java set and applies a list of definitions that comes
// from Java. On the way out each service becomes an ha_service_record, whose fields go to
// HaDefinition's setters. On the way in readDefinition copies the elements that ask for something
// into Definition values, and Apply takes these through check, password, removal, waiting and
// registration. The modify state steers this: 1 and 3 remove and register, 2 only removes. Before
// a removal Apply rebuilds the old service's XML, from which restore registers it again after a
// failure.
std::atomic<int> removalRounds{60};

const char *const kNotADefinition = "The definition list holds an element that is not a "
                                    "HaDefinition";
const char *const kListUnreadable = "The definition list cannot be read";
const char *const kApplyFailed = "WUN JNI: Failed to Perform HA configuration apply: %s";

// One HaDefinition as read through its getters.
struct Definition {
    // The modify state; the default 0 asks for nothing.
    int state = 0;
    std::string name, version, description, primaryHost, failoverHost, startCommand, stopCommand,
        password, controlWaitPeriod, executionUser, dependency, errorMigrate, hostPool;
    // Each flag is true only when the text was not null, could be copied and is not empty, so an
    // empty Java string counts as absent.
    bool hasName = false, hasPrimary = false, hasFailover = false, hasPassword = false,
         hasStart = false, hasUser = false, hasPool = false;
    int failoverInterval = 0, maxRestarts = 0, startType = 0, haMode = 0, maxInstance = 0;
    std::string lost;     // why a text could not be copied, when one could not
    std::string nameLost; // the same for the service name
    // Each copy wipes its own password. Declaring the destructor also rules out the implicit move,
    // so a growing vector copies its elements and the old ones are wiped here as they are
    // destroyed.
    ~Definition() { haWipe(&password); }
};

// A getter's text: false for null; a text that cannot be copied faithfully is noted.
bool getText(JNIEnv *env, jobject obj, jmethodID m, std::string *out, Definition *d)
{
    // A getter that throws counts as one that returned null. The exception has to be cleared,
    // because most JNI calls are forbidden while one is pending and more getters follow.
    LocalRef s(env, env->CallObjectMethod(obj, m));
    if (env->ExceptionCheck() || s.get() == nullptr) {
        env->ExceptionClear();
        return false;
    }
    JavaText t(env, static_cast<jstring>(s.get()));
    if (t.failure() != nullptr) {
        // A later failure overwrites an earlier one, so lost tells that some text is missing and
        // why, but not which. The output text stays as it was.
        d->lost = t.failure();
        return false;
    }
    *out = t.get() != nullptr ? t.get() : "";
    return true;
}

int getInt(JNIEnv *env, jobject obj, jmethodID m)
{
    // A getter that throws gives 0. For the modify state this means that the element is skipped,
    // for the mode that validate refuses the definition.
    const jint v = env->CallIntMethod(obj, m);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return 0;
    }
    return v;
}

bool acts(int state)
{
    return state == 1 || state == 2 || state == 3;
}

// The rest of a definition whose modify state is read already.
void readDefinition(JNIEnv *env, jobject obj, Definition *d)
{
    const auto &c = classCache.haDefinition;
    d->hasName = getText(env, obj, c.getServiceName, &d->name, d) && !d->name.empty();
    // This has to follow the name directly: at this point lost can hold only the name's failure,
    // while the getters below may overwrite it. refusal needs the name's failure by itself.
    d->nameLost = d->lost;
    getText(env, obj, c.getVersion, &d->version, d);
    getText(env, obj, c.getDescription, &d->description, d);
    d->hasPrimary =
        getText(env, obj, c.getPrimaryHost, &d->primaryHost, d) && !d->primaryHost.empty();
    d->hasFailover =
        getText(env, obj, c.getFailoverHost, &d->failoverHost, d) && !d->failoverHost.empty();
    d->failoverInterval = getInt(env, obj, c.getFailoverInterval);
    d->hasStart =
        getText(env, obj, c.getStartCommand, &d->startCommand, d) && !d->startCommand.empty();
    getText(env, obj, c.getStopCommand, &d->stopCommand, d);
    d->hasPassword = getText(env, obj, c.getPassword, &d->password, d) && !d->password.empty();
    getText(env, obj, c.getControlWaitPeriod, &d->controlWaitPeriod, d);
    d->maxRestarts = getInt(env, obj, c.getMaxRestarts);
    d->hasUser =
        getText(env, obj, c.getExecutionUser, &d->executionUser, d) && !d->executionUser.empty();
    getText(env, obj, c.getDependency, &d->dependency, d);
    d->startType = getInt(env, obj, c.getStartType);
    getText(env, obj, c.getErrorMigrate, &d->errorMigrate, d);
    d->haMode = getInt(env, obj, c.getHaMode);
    d->hasPool = getText(env, obj, c.getHostPool, &d->hostPool, d) && !d->hostPool.empty();
    d->maxInstance = getInt(env, obj, c.getMaxInstance);
}

bool registers(const Definition &d)
{
    return d.state == 1 || d.state == 3;
}

bool removes(const Definition &d)
{
    return acts(d.state);
}

bool poolHostsValid(const std::string &pool)
{
    // Walks the pieces between commas. "h1," gives "h1" and an empty piece, which is skipped. One
    // invalid host refuses the whole pool, and so does a pool without a single host, because any
    // then stays false.
    size_t from = 0;
    bool any = false;
    while (from <= pool.size()) {
        size_t comma = pool.find(',', from);
        if (comma == std::string::npos)
            comma = pool.size();
        const std::string host = ha_list_piece(pool.substr(from, comma - from));
        if (!host.empty()) {
            if (!ha_valid_host_name(host.c_str()))
                return false;
            any = true;
        }
        from = comma + 1;
    }
    return any;
}

// The validation text, or "" when the definition may be registered.
std::string validate(const Definition &d)
{
    const char *name = d.name.c_str();
    // What both modes need. One text that could not be copied, in whatever field, refuses the
    // definition, so that nothing is registered with a value silently missing.
    const bool common = d.lost.empty() && d.hasPassword && d.hasStart && d.hasUser;
    // Failover looks at the two hosts and ignores pool and instance maximum; the pool mode does
    // the reverse. A mode other than 1 and 2 ends at the refusal below.
    if (d.haMode == 1) {
        if (!common || !d.hasName || !ha_valid_host_name(d.primaryHost.c_str()) ||
            !ha_valid_host_name(d.failoverHost.c_str()))
            return haFormat("WUN JNI Failed to validate [%s] definition.", name);
        return "";
    }
    if (d.haMode == 2 && common && d.hasName && d.hasPool && d.maxInstance >= 1 &&
        poolHostsValid(d.hostPool))
        return "";
    return haFormat("WUN JNI Failed to validate [%s] definition", name);
}

// Why a definition cannot be applied before anything is sent, or "": a removal needs the
// service's own name (without it the controller would be asked for every service), and a
// registration its valid values.
std::string refusal(const Definition &d)
{
    // The name's failure comes first because validate's text would not give the cause. For a plain
    // deletion the other lost texts do not matter, as only the name is used.
    if (removes(d) && !d.nameLost.empty())
        return haFormat(kApplyFailed, d.nameLost.c_str());
    if (!registers(d))
        return d.hasName ? "" : haFormat("WUN JNI Failed to delete [%s]", d.name.c_str());
    return validate(d);
}

std::string number(int v)
{
    return std::to_string(v);
}

// The definition text of a service as the controller holds it, to register it again; "" when
// it is not an HA service of the template's kind.
std::string restoreXml(avuscServiceInfo *svc)
{
    ha_service_record rec;
    ha_def_init(&rec);
    // The record borrows name and description from svc, so the XML has to be built while the
    // service list is still alive.
    rec.name = svc->def.name;
    if (ha_def_from_service(svc, &rec, 1) != 1) {
        ha_def_free(&rec);
        return "";
    }
    // The result 1 above guarantees that the first activity and its spec are not null.
    const vemActivitySpec *spec = svc->def.activities[0]->spec;
    const std::string maxRestarts = number(rec.maxRestarts);
    const std::string maxInstances = number(rec.maxInstances);
    const std::string mode = number(rec.haMode);
    ha_xml_fields f{};
    f.serviceName = rec.name;
    f.version = rec.version;
    f.description = rec.description;
    f.primaryHost = rec.primaryHost;
    f.failoverHost = rec.failoverHost;
    f.failoverInterval = rec.failoverInterval;
    // Commands and user are taken from spec and not from the record, where backslashes are doubled
    // and long texts cut to the field: C:\bin would be registered again as C:\\bin.
    f.startCommand = spec->command;
    f.stopCommand = spec->jobController;
    f.controlWaitPeriod = rec.controlWaitPeriod;
    f.maxRestarts = maxRestarts.c_str();
    f.executionUser = spec->executionUser;
    f.dependency = rec.dependency;
    f.startTypeName = avusc_strstarttype(rec.startType);
    // The record says "on" or "off", while ENABLED is the word ha_def_from_service looks for in
    // the environment entry.
    f.errorMigrate = strcmp(rec.errorMigrate, "on") == 0 ? "ENABLED" : "DISABLED";
    f.haMode = mode.c_str();
    f.hostPool = rec.hostPool;
    f.maxInstances = maxInstances.c_str();
    std::string xml = ha_build_service_xml(f);
    ha_def_free(&rec);
    return xml;
}

// 0, or -1 when the controller refused the definition.
int ha_create_service(const Definition &d, avuscCredential *cred)
{
    // ha_xml_fields holds pointers only. The numbers therefore need named strings that live until
    // the XML is built; the c_str() of a temporary would dangle.
    const std::string interval = number(d.failoverInterval);
    const std::string maxRestarts = number(d.maxRestarts);
    const std::string mode = number(d.haMode);
    const std::string maxInstances = number(d.maxInstance);
    // The password is not among the fields: by now removeAll has registered it through
    // ha_set_passwords.
    ha_xml_fields f{};
    f.serviceName = d.name.c_str();
    f.version = d.version.c_str();
    f.description = d.description.c_str();
    f.primaryHost = d.primaryHost.c_str();
    f.failoverHost = d.failoverHost.c_str();
    f.failoverInterval = interval.c_str();
    f.startCommand = d.startCommand.c_str();
    f.stopCommand = d.stopCommand.c_str();
    f.controlWaitPeriod = d.controlWaitPeriod.c_str();
    f.maxRestarts = maxRestarts.c_str();
    f.executionUser = d.executionUser.c_str();
    f.dependency = d.dependency.c_str();
    f.startTypeName = avusc_strstarttype(d.startType);
    // Only the exact text "on" enables; "ON" or an empty text gives DISABLED.
    f.errorMigrate = d.errorMigrate == "on" ? "ENABLED" : "DISABLED";
    f.haMode = mode.c_str();
    f.hostPool = d.hostPool.c_str();
    f.maxInstances = maxInstances.c_str();
    const std::string xml = ha_build_service_xml(f);
    printf("DEBUG: xml = %s", xml.c_str());
    fflush(stdout);
    if (avusc_addservice(xml.c_str(), cred) != 0) {
        fprintf(stderr, "DEBUG: Failed to create service = %s", d.name.c_str());
        return -1;
    }
    return 0;
}

// A service taken away by this apply, with what registers it again.
struct Removed {
    std::string name;
    std::string xml; // "" when it cannot be rebuilt
    // Set once a new definition of this name is in place, so that restore leaves the service
    // alone.
    bool registered = false;
};

// One apply from the first check to the answer text. It keeps references and pointers to the
// definitions, directory, settings and credential, which have to outlive it, and run() is meant
// for a single call, since removed_ is never emptied.
class Apply
{
  public:
    Apply(std::vector<Definition> &defs, const char *confDir, const HaSettings &settings,
          avuscCredential *cred)
        : defs_(defs), confDir_(confDir), settings_(settings), cred_(cred)
    {
    }

    // Each step returns "" for success or the answer for Java. A refusal leaves before restore
    // because nothing has been sent yet, so a bad third definition cannot leave the first two half
    // applied. A later failure goes through restore, even when only some services had been
    // removed. An empty list passes every step and answers Success.
    std::string run()
    {
        for (const Definition &d : defs_) {
            std::string text = refusal(d);
            if (!text.empty())
                return text;
        }
        std::string text = removeAll();
        if (text.empty()) {
            waitForRemovals();
            text = registerAll();
        }
        if (!text.empty())
            restore();
        return text.empty() ? "WUN JNI: HA configuration apply Success" : text;
    }

  private:
    std::string removeAll()
    {
        // Password and removal are done definition by definition. When the second one fails, the
        // first may already be gone, and removed_ is what tells restore about it.
        for (const Definition &d : defs_) {
            const char *name = d.name.c_str();
            // The password goes before the removal, so that a refused one leaves this service in
            // place. Passwords registered earlier in the same run are not taken back. A plain
            // deletion needs none.
            if (registers(d)) {
                std::string why;
                if (ha_set_passwords(confDir_, d.executionUser.c_str(), d.password.c_str(),
                                     settings_.adminUser.c_str(), cred_->password, &why) != 0)
                    return haFormat("WUN JNI Failed to set password for [%s]:%s", name,
                                    why.c_str());
            }
            if (!removes(d))
                continue;
            ServiceList old;
            // AVUSCE_NO_SERVICE and an empty list both mean that there is nothing to remove, as
            // with a service that is new. Any other error ends the apply, because the old
            // definition could not be kept.
            if (old.query(name) != 0) {
                if (avuscerrno == AVUSCE_NO_SERVICE)
                    continue;
                return haFormat("WUN JNI Failed to delete [%s]", name);
            }
            if (old.list.count == 0)
                continue;
            // The XML has to be rebuilt before the removal, while the controller can still be
            // asked for the service.
            Removed r{d.name, restoreXml(old.first())};
            printf("Removing %s from AVU", name);
            fflush(stdout);
            if (avusc_removeservice(name, cred_) != 0)
                return haFormat("WUN JNI Failed to delete [%s]", name);
            // Noted only after the removal succeeded, so restore does not add a service that was
            // never taken away.
            removed_.push_back(r);
        }
        return "";
    }

    void waitForRemovals()
    {
        for (const Definition &d : defs_) {
            if (d.state != 1 && d.state != 2)
                continue;
            int found = 0;
            // Looks once a second, by default 60 times, so one name holds up the apply for about a
            // minute at most. found counts the looks that still saw the service: gone at the
            // fourth look prints 3. When the rounds run out the apply goes on to the registration.
            for (int round = 0; round < removalRounds; round++) {
                if (ha_service_exists(d.name.c_str()) == 0) {
                    printf("%s has been removed from AVU", d.name.c_str());
                    break;
                }
                found++;
                printf("%s has instance(s) running, retry in %d second", d.name.c_str(), 1);
                fflush(stdout);
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            printf("Retried %d times", found);
            fflush(stdout);
        }
    }

    std::string registerAll()
    {
        for (const Definition &d : defs_) {
            if (!registers(d))
                continue;
            // The first refusal ends the loop. Definitions registered before it keep their new
            // values, and those after it are not tried.
            if (ha_create_service(d, cred_) != 0)
                return haFormat("WUN JNI Failed to create [%s] service", d.name.c_str());
            // Marks each removed entry of this name; the "or" keeps marks that earlier definitions
            // have set.
            for (Removed &r : removed_)
                r.registered = r.registered || r.name == d.name;
        }
        return "";
    }

    // What this apply removed and did not register again goes back as it was.
    void restore()
    {
        // Runs only after a failure. A service that was just to be deleted is never marked as
        // registered, so it returns too: if A is deleted and the registration of B is refused,
        // both get their old definition back. An entry without XML has nothing to send. A failure
        // here is only logged, and the answer to Java stays the one that stopped the apply.
        for (const Removed &r : removed_) {
            if (r.registered || r.xml.empty())
                continue;
            if (avusc_addservice(r.xml.c_str(), cred_) != 0)
                fprintf(stderr, "DEBUG: Failed to restore service = %s", r.name.c_str());
        }
        fflush(stderr);
    }

    std::vector<Definition> &defs_;
    const char *confDir_;
    const HaSettings &settings_;
    avuscCredential *cred_;
    std::vector<Removed> removed_;
};

} // namespace

void haSetRemovalRounds_(int rounds)
{
    // Zero and negative values restore the 60 rounds.
    removalRounds = rounds > 0 ? rounds : 60;
}

extern "C" {

JNIEXPORT jobject JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_getHaDefinitionSetC(JNIEnv *env, jobject self)
{
    return guardedLog(
        env, self, "WUN JNI: Failed to get HA Configurations: %s\n", [&]() -> jobject {
            const char *dir = getenv("AVU_CONFDIR");
            if (dir == nullptr) {
                log_message(env, self, HA_NO_CONFDIR, 0);
                return nullptr;
            }
            VemHandle h(haConfFile(dir));
            if (h.get() == nullptr) {
                log_message(
                    env, self,
                    haFormat("WUN JNI: Failed to get HA Configurations: %s\n", haVemError().c_str())
                        .c_str(),
                    0);
                return nullptr;
            }
            ServiceList services;
            // A null name asks for every service; the loop below picks out the HA ones.
            if (services.query(nullptr) != 0) {
                log_message(env, self, "WUN JNI: Query services failed\n", 0);
                return nullptr;
            }
            jobject set = newEmptyObject(env, classCache.hashSet.cls, classCache.hashSet.init);
            if (set == nullptr)
                return nullptr;
            const auto &c = classCache.haDefinition;
            for (int i = 0; i < services.list.count; i++) {
                avuscServiceInfo &svc = services.list.items[i];
                if (svc.def.name == nullptr)
                    continue;
                ha_service_record rec;
                // Set up anew for each service, so that no value of the previous one shows where
                // this one gives none.
                ha_def_init(&rec);
                rec.name = svc.def.name;
                // The 1 asks for the HRZ kind only, so custom applications and ordinary services
                // are passed over without an error.
                if (ha_def_from_service(&svc, &rec, 1) != 1) {
                    ha_def_free(&rec);
                    continue;
                }
                LocalRef def(env, newEmptyObject(env, c.cls, c.init));
                bool ok = def.get() != nullptr;
                // ok turns false at the first JNI failure and makes all later setters do nothing,
                // because no further method may be called with an exception pending. One look at
                // ok after the last setter is therefore enough.
                auto text = [&](jmethodID m, const char *value) {
                    if (!ok)
                        return;
                    LocalRef s(env, newStringOrNull(env, value));
                    // The pending exception tells a failure here, not a null reference: a null s
                    // is passed on to the setter.
                    ok = !env->ExceptionCheck();
                    if (ok)
                        env->CallVoidMethod(def.get(), m, s.get());
                    ok = ok && !env->ExceptionCheck();
                };
                auto integer = [&](jmethodID m, int value) {
                    if (ok)
                        env->CallVoidMethod(def.get(), m, static_cast<jint>(value));
                    ok = ok && !env->ExceptionCheck();
                };
                text(c.setServiceName, rec.name);
                text(c.setVersion, rec.version);
                text(c.setDescription, rec.description);
                text(c.setPrimaryHost, rec.primaryHost);
                text(c.setFailoverHost, rec.failoverHost);
                // The record keeps the interval as text, "45" unless the service sets its own,
                // while the setter takes a number.
                integer(c.setFailoverInterval, atoi(rec.failoverInterval));
                text(c.setStartCommand, rec.startCommand);
                text(c.setStopCommand, rec.stopCommand);
                text(c.setControlWaitPeriod, rec.controlWaitPeriod);
                integer(c.setMaxRestarts, rec.maxRestarts);
                text(c.setExecutionUser, rec.executionUser);
                text(c.setDependency, rec.dependency);
                integer(c.setStartType, rec.startType);
                text(c.setErrorMigrate, rec.errorMigrate);
                integer(c.setHaMode, rec.haMode);
                text(c.setHostPool, rec.hostPool);
                integer(c.setMaxInstance, rec.maxInstances);
                // The values have been handed over, so the record can go; doing it before the
                // check below covers the failing path too.
                ha_def_free(&rec);
                if (ok) {
                    env->CallBooleanMethod(set, classCache.hashSet.add, def.get());
                    ok = !env->ExceptionCheck();
                }
                // A set with some services missing is not returned. DeleteLocalRef is one of the
                // few JNI calls allowed while an exception is pending.
                if (!ok) {
                    env->DeleteLocalRef(set);
                    return nullptr;
                }
            }
            return set;
        });
}

JNIEXPORT jstring JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_applyHaDefinitionListC(
    JNIEnv *env, jobject self, jobject definitions, jstring password, jstring confDir)
{
    return guardedText(env, kApplyFailed, [&]() -> jstring {
        JavaText passwordText(env, password);
        JavaText dirText(env, confDir);
        auto reply = [env](const std::string &text) { return newStringOrNull(env, text.c_str()); };
        // A directory given that cannot be copied is no missing setting.
        if (dirText.failure() != nullptr)
            return reply(haFormat(kApplyFailed, dirText.failure()));
        // The environment variable is asked only when Java passed null; a directory that was given
        // is not replaced by it.
        const char *dir = confDir != nullptr ? dirText.get() : getenv("AVU_CONFDIR");
        if (dir == nullptr)
            return reply(HA_NO_CONFDIR);

        HaSettings settings;
        std::string why;
        if (!haLoadActionSettings(env, self, &settings, &why))
            return reply(haFormat(kApplyFailed, why.c_str()));
        VemHandle h(haConfFile(dir));
        if (h.get() == nullptr)
            return reply(haFormat(kApplyFailed, haVemError().c_str()));
        // Owns the resolved password. cred points into this text, so it has to live until run()
        // has returned.
        WipedText pw;
        bool usedDefault = false;
        // A copy failure is tested first and answered with its own reason; otherwise why carries
        // the one from haResolvePassword.
        if (passwordText.failure() != nullptr ||
            !haResolvePassword(settings, passwordText.get(), &pw.text, &usedDefault, &why))
            return reply(haFormat(kApplyFailed, passwordText.failure() != nullptr
                                                    ? passwordText.failure()
                                                    : why.c_str()));

        // Each element is checked as it comes: the list's size() is the caller's word, not a
        // count to allocate by. Only the definitions that ask for something are kept.
        std::vector<Definition> defs;
        // A null list is treated like an empty one: nothing is changed and the answer is Success.
        if (definitions != nullptr) {
            const jint n = env->CallIntMethod(definitions, classCache.arrayList.size);
            // When size() has thrown, n means nothing; refused is then set from the start and the
            // loop does not run.
            const char *refused = env->ExceptionCheck() ? kListUnreadable : nullptr;
            for (jint i = 0; refused == nullptr && i < n; i++) {
                LocalRef item(env, env->CallObjectMethod(definitions, classCache.arrayList.get, i));
                // Generics are not checked at run time: whatever else a loosely bound request put
                // in the list would have HaDefinition's getters called on it.
                if (env->ExceptionCheck())
                    refused = kListUnreadable;
                else if (item.get() == nullptr ||
                         !env->IsInstanceOf(item.get(), classCache.haDefinition.cls))
                    refused = kNotADefinition;
                if (refused != nullptr)
                    break;
                // getInt clears an exception of this getter and gives 0, so such an element is
                // skipped like one that asks for nothing.
                const int state =
                    getInt(env, item.get(), classCache.haDefinition.getIntModifyState);
                if (!acts(state))
                    continue;
                // The reference holds only until the next emplace_back, which may reallocate the
                // vector; it is filled within this round.
                Definition &d = defs.emplace_back();
                d.state = state;
                readDefinition(env, item.get(), &d);
            }
            if (refused != nullptr) {
                // The method answers with a text and never throws: a list that failed is one.
                env->ExceptionClear();
                return reply(haFormat(kApplyFailed, refused));
            }
        }
        // The credential borrows the user name from settings and the password from pw. Its third
        // member starts as null, and whatever the controller calls leave there is freed after the
        // run; free accepts null when they left nothing.
        avuscCredential cred{const_cast<char *>(settings.adminUser.c_str()), pw.text.data(),
                             nullptr};
        const std::string result = Apply(defs, dir, settings, &cred).run();
        free(cred.credential);
        return reply(result);
    });
}

} // extern "C"
