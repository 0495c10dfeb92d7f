// The library's load entry, which fills the class cache, and the native methods of QZMService
// for start-up and messages.
#include "bridge/load.h"

#include <climits>
#include <clocale>
#include <cstdlib>

#include "base/runtime/util.h"
#include "batch/api/callmaster.h"
#include "batch/api/qzbinit.h"
#include "bridge/classcache.h"
#include "bridge/libcall.h"
#include "bridge/nativeguard.h"

namespace
{

// Inside the portal one endless wait freezes every user behind the bridge's lock: three tries
// ride out a daemon's restart (with the 10 s pauses of a down answer, about half a minute), and
// a minute per read leaves a busy master time to build a big answer.
constexpr int kGuestTries = 3;
constexpr int kGuestRecvTimeout = 60;

// A whole number above 0 from the environment, else the fallback.
int guestSetting(const char *name, int fallback)
{
    const int value = parseIntBounded_(getenv(name), INT_MAX, 0);
    return value > 0 && value < INT_MAX ? value : fallback;
}

} // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void * /*reserved*/)
{
    // The load entry too: an exception here would end the JVM, a failed load only the library.
    return nativeGuard(
        [&]() -> jint {
            setlocale(LC_ALL, "C");
            void *env = nullptr;
            if (vm->GetEnv(&env, JNI_VERSION_1_4) != JNI_OK || env == nullptr)
                return -1;
            if (fillClassCache(static_cast<JNIEnv *>(env)) != 0)
                return -1;
            return JNI_VERSION_1_4;
        },
        [] { return jint(-1); });
}

JNIEXPORT jint JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_QZM_1init(JNIEnv *env,
                                                                                   jobject self)
{
    return nativeGuard(
        [&]() -> jint {
            LibraryCall call(env, self);
            if (!call.entered())
                return -1;
            qzbSetGuestLimits_(guestSetting("QZB_JVM_NTRIES", kGuestTries),
                               guestSetting("QZB_JVM_RECVTIMEOUT", kGuestRecvTimeout));
            return qzb_init("VOP");
        },
        [] { return jint(-1); });
}

JNIEXPORT jstring JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_qzb_1sysmsg(JNIEnv * /*env*/, jobject /*self*/)
{
    return nativeGuard([&]() -> jstring { return nullptr; }, [] { return jstring(nullptr); });
}

} // extern "C"
