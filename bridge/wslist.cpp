// The ArrayList the list-returning native methods fill.
#include "bridge/wslist.h"

// Wraps one ArrayList: the constructor looks up the class, its constructor and add in turn, and
// stops at the first Java error with list_ still null, so ok() must be true before add() is
// called.
JavaList::JavaList(JNIEnv *env) : env_(env)
{
    cls_ = env_->FindClass("java/util/ArrayList");
    if (cls_ == nullptr || env_->ExceptionCheck())
        return;
    jmethodID init = env_->GetMethodID(cls_, "<init>", "()V");
    if (init == nullptr || env_->ExceptionCheck())
        return;
    add_ = env_->GetMethodID(cls_, "add", "(Ljava/lang/Object;)Z");
    if (add_ == nullptr || env_->ExceptionCheck())
        return;
    jobject list = env_->NewObject(cls_, init);
    if (!env_->ExceptionCheck())
        list_ = list;
}

JavaList::~JavaList()
{
    if (list_ != nullptr)
        env_->DeleteLocalRef(list_);
    if (cls_ != nullptr)
        env_->DeleteLocalRef(cls_);
}

bool JavaList::add(jobject item)
{
    env_->CallBooleanMethod(list_, add_, item);
    return !env_->ExceptionCheck();
}

jobject JavaList::release()
{
    jobject list = list_;
    // Clearing the member keeps the destructor from deleting the reference the caller now holds.
    list_ = nullptr;
    return list;
}
