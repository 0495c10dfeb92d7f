// The library's load entry, which fills the class cache, and the native methods of QZMService
// for start-up and messages.
#include "bridge/load.h"

#include <clocale>

#include "batch/api/qzbinit.h"
#include "bridge/classcache.h"
#include "bridge/libcall.h"

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void * /*reserved*/)
{
    setlocale(LC_ALL, "C");
    void *env = nullptr;
    if (vm->GetEnv(&env, JNI_VERSION_1_4) != JNI_OK || env == nullptr)
        return -1;
    if (fillClassCache(static_cast<JNIEnv *>(env)) != 0)
        return -1;
    return JNI_VERSION_1_4;
}

JNIEXPORT jint JNICALL Java_com_kelvatro_gui_vop_batchservice_QZMService_QZM_1init(JNIEnv *env,
                                                                                   jobject self)
{
    LibraryCall call(env, self);
    if (!call.entered())
        return -1;
    return qzb_init("VOP");
}

JNIEXPORT jstring JNICALL
Java_com_kelvatro_gui_vop_batchservice_QZMService_qzb_1sysmsg(JNIEnv * /*env*/, jobject /*self*/)
{
    return nullptr;
}

} // extern "C"
