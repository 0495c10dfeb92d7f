/* A java/util/ArrayList made for one native call: its class and members looked up by name, the
 * list created, items added. */
#ifndef QZ_BRIDGE_WSLIST_H
#define QZ_BRIDGE_WSLIST_H

#include <jni.h>

class JavaList
{
  public:
    /* Looks the class up and creates the list; ok() is false (with the Java error pending)
     * when that failed. */
    explicit JavaList(JNIEnv *env);
    ~JavaList();
    JavaList(const JavaList &) = delete;
    JavaList &operator=(const JavaList &) = delete;

    bool ok() const { return list_ != nullptr; }
    /* add(item); false when it left a Java error pending. */
    bool add(jobject item);
    /* The list's local reference, now the caller's. */
    jobject release();

  private:
    JNIEnv *env_;
    jclass cls_ = nullptr;
    jmethodID add_ = nullptr;
    jobject list_ = nullptr;
};

#endif
