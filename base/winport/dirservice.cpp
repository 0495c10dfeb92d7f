// The system's side of the identity calls: the Windows directory service through its
// WinNT:// provider (ADsGetObject and the ADSI interfaces), LogonUserA, the security of an
// open file and the clock. Texts cross in the local code page; passwords are wiped from the
// wide copies made for the directory service.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <activeds.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/runtime/log.h"
#include "base/winport/identseam.h"
#include "base/winport/secdesc.h"

namespace
{

// Fills a table of plain functions with which callers open users, groups and containers, read or
// change them and test a logon without seeing COM types. dirOpen or dirCreateUser gives an opaque
// object, which the other dir calls cast back through as and dirRelease ends. Text goes in through
// wide and comes out through narrow; lists reach the caller one entry at a time, by a visitor
// called from walkObjects. Calls that return long give 0 or a failed HRESULT. COM start-up is
// counted per opened object, so each must be released on the thread that opened it.
constexpr size_t kPasswordMax = 512;

// One opened directory object; the first object of a call brackets the component runtime.
struct dirObject {
    IUnknown *unk;
    bool comInit;
};

// No QueryInterface is made: T must be the interface the object was opened with or a base of it. A
// DIR_USER object serves as IADs, since IADsUser derives from it; a DIR_CONTAINER object does not,
// since IADsContainer derives from IDispatch.
template <typename T> T *as(void *object)
{
    return static_cast<T *>(static_cast<dirObject *>(object)->unk);
}

// A BSTR copy of a local code-page text, or NULL.
BSTR wide(const char *text)
{
    if (text == nullptr)
        return nullptr;
    // The count includes the terminator, for which SysAllocStringLen adds room by itself: "abc"
    // gives n = 4, 3 characters are asked for and the second call fills 4.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0)
        return nullptr;
    BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(n - 1));
    if (out != nullptr && MultiByteToWideChar(CP_ACP, 0, text, -1, out, n) == 0) {
        SysFreeString(out);
        return nullptr;
    }
    return out;
}

// Frees a BSTR that held a password, wiping it first.
void freeSecret(BSTR secret)
{
    if (secret != nullptr) {
        // Must run before the free, while the length can still be read; unlike a plain memset, the
        // optimiser may not drop it.
        SecureZeroMemory(secret, SysStringByteLen(secret));
        SysFreeString(secret);
    }
}

// A wide text into buf in the local code page, cut to fit.
void narrow(const wchar_t *text, char *buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return;
    buf[0] = '\0';
    if (text == nullptr)
        return;
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return;
    auto *all = static_cast<char *>(malloc(static_cast<size_t>(n)));
    if (all == nullptr)
        return;
    WideCharToMultiByte(CP_ACP, 0, text, -1, all, n, nullptr, nullptr);
    // strncpy puts no terminator after a text it cuts: with size 64 it copies 63 bytes at most and
    // buf[63] gets the zero.
    strncpy(buf, all, size - 1);
    buf[size - 1] = '\0';
    free(all);
}

dirObject *wrap(IUnknown *unk, bool comInit)
{
    auto *obj = static_cast<dirObject *>(malloc(sizeof(dirObject)));
    if (obj != nullptr) {
        obj->unk = unk;
        obj->comInit = comInit;
    }
    return obj;
}

const IID &interfaceOf(int kind)
{
    switch (kind) {
    case DIR_USER:
        return IID_IADsUser;
    case DIR_GROUP:
        return IID_IADsGroup;
    case DIR_CONTAINER:
        return IID_IADsContainer;
    default:
        return IID_IADs;
    }
}

long dirOpen(const char *fn, const char *path, int kind, void **object)
{
    *object = nullptr;
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // A failure is only logged: a thread already started in the other threading model gives
    // RPC_E_CHANGED_MODE, and COM can be used there all the same.
    if (init != S_OK && init != S_FALSE)
        qz_logMsg(LOG_ERR, "%s: CoInitialize failed", fn);
    // S_FALSE counts as well: it means already started, yet it still needs its own CoUninitialize.
    const bool comInit = SUCCEEDED(init);
    BSTR widePath = wide(path);
    HRESULT hr = E_OUTOFMEMORY;
    IUnknown *unk = nullptr;
    if (widePath != nullptr)
        hr = ADsGetObject(widePath, interfaceOf(kind), reinterpret_cast<void **>(&unk));
    SysFreeString(widePath);
    if (SUCCEEDED(hr)) {
        *object = wrap(unk, comInit);
        if (*object != nullptr)
            return 0;
        unk->Release();
        hr = E_OUTOFMEMORY;
    }
    if (comInit)
        CoUninitialize();
    return hr;
}

void dirRelease(void *object)
{
    if (object == nullptr)
        return;
    auto *obj = static_cast<dirObject *>(object);
    // Released before CoUninitialize, which may unload the provider the pointer leads into. For
    // the same reason a user from dirCreateUser, which holds no start-up of its own, must be
    // released before its container.
    obj->unk->Release();
    if (obj->comInit)
        CoUninitialize();
    free(obj);
}

long dirUserProperty(void *user, int property, char *buf, size_t size)
{
    BSTR value = nullptr;
    IADsUser *u = as<IADsUser>(user);
    // Any property other than DIR_PROFILE reads the home directory; on failure buf is left as it
    // was.
    const HRESULT hr =
        property == DIR_PROFILE ? u->get_Profile(&value) : u->get_HomeDirectory(&value);
    if (FAILED(hr))
        return hr;
    narrow(value, buf, size);
    SysFreeString(value);
    return 0;
}

// Walks an enumeration of directory objects, giving each one's class, name and path.
long walkObjects(IUnknown *source, dirVisitFn visit, void *ctx)
{
    IEnumVARIANT *items = nullptr;
    HRESULT hr = source->QueryInterface(__uuidof(IEnumVARIANT), reinterpret_cast<void **>(&items));
    if (FAILED(hr))
        return hr;
    VARIANT item;
    VariantInit(&item);
    ULONG got = 0;
    bool stop = false;
    while (!stop && items->Next(1, &item, &got) == S_OK && got == 1) {
        IADs *ads = nullptr;
        if (V_VT(&item) == VT_DISPATCH && V_DISPATCH(&item) != nullptr &&
            SUCCEEDED(
                V_DISPATCH(&item)->QueryInterface(IID_IADs, reinterpret_cast<void **>(&ads)))) {
            BSTR cls = nullptr;
            BSTR name = nullptr;
            BSTR path = nullptr;
            ads->get_Class(&cls);
            ads->get_Name(&name);
            ads->get_ADsPath(&path);
            char clsText[64];
            char nameText[512];
            char pathText[1024];
            narrow(cls, clsText, sizeof clsText);
            narrow(name, nameText, sizeof nameText);
            narrow(path, pathText, sizeof pathText);
            // The texts live in buffers of this turn of the loop, so the visitor must copy what it
            // keeps. Nonzero ends the walk once this item is freed, and the result is still 0.
            stop = visit(ctx, clsText, nameText, pathText) != 0;
            SysFreeString(cls);
            SysFreeString(name);
            SysFreeString(path);
            ads->Release();
        }
        VariantClear(&item);
    }
    items->Release();
    return 0;
}

long dirGroupMembers(void *group, dirVisitFn visit, void *ctx)
{
    IADsMembers *members = nullptr;
    HRESULT hr = as<IADsGroup>(group)->Members(&members);
    if (FAILED(hr))
        return hr;
    IUnknown *items = nullptr;
    hr = members->get__NewEnum(&items);
    members->Release();
    if (FAILED(hr))
        return hr;
    hr = walkObjects(items, visit, ctx);
    items->Release();
    return hr;
}

long dirGroupIsMember(void *group, const char *memberPath, int *isMember)
{
    *isMember = 0;
    BSTR path = wide(memberPath);
    if (path == nullptr)
        return E_OUTOFMEMORY;
    // VARIANT_TRUE is -1, so the answer is turned into 1 or 0 for the caller.
    VARIANT_BOOL answer = VARIANT_FALSE;
    const HRESULT hr = as<IADsGroup>(group)->IsMember(path, &answer);
    SysFreeString(path);
    if (FAILED(hr))
        return hr;
    *isMember = answer == VARIANT_TRUE ? 1 : 0;
    return 0;
}

long dirComputerParent(void *computer, char *buf, size_t size)
{
    BSTR parent = nullptr;
    const HRESULT hr = as<IADs>(computer)->get_Parent(&parent);
    if (FAILED(hr))
        return hr;
    narrow(parent, buf, size);
    SysFreeString(parent);
    return 0;
}

// Create or Delete of an object of class "user" in a container.
template <typename Call> HRESULT onUserObject(const char *user, Call call)
{
    BSTR cls = SysAllocString(L"user");
    BSTR name = wide(user);
    HRESULT hr = E_OUTOFMEMORY;
    if (cls != nullptr && name != nullptr)
        hr = call(cls, name);
    SysFreeString(cls);
    SysFreeString(name);
    return hr;
}

// The new user exists only in ADSI's local cache until dirCommit calls SetInfo; the Delete in
// dirDeleteUser needs no such step.
long dirCreateUser(void *container, const char *user, void **newUser)
{
    *newUser = nullptr;
    IDispatch *created = nullptr;
    HRESULT hr = onUserObject(user, [&](BSTR cls, BSTR name) {
        return as<IADsContainer>(container)->Create(cls, name, &created);
    });
    if (FAILED(hr))
        return hr;
    IADsUser *account = nullptr;
    hr = created->QueryInterface(IID_IADsUser, reinterpret_cast<void **>(&account));
    created->Release();
    if (FAILED(hr))
        return hr;
    *newUser = wrap(account, false);
    if (*newUser == nullptr) {
        account->Release();
        return E_OUTOFMEMORY;
    }
    return 0;
}

long dirSetPassword(void *user, const char *password)
{
    BSTR secret = wide(password);
    if (secret == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = as<IADsUser>(user)->SetPassword(secret);
    freeSecret(secret);
    // Success codes other than S_OK, such as S_FALSE, become 0, so a caller may treat nonzero as
    // failure.
    return FAILED(hr) ? hr : 0;
}

long dirCommit(void *user)
{
    const HRESULT hr = as<IADs>(user)->SetInfo();
    return FAILED(hr) ? hr : 0;
}

long dirDeleteUser(void *container, const char *user)
{
    const HRESULT hr = onUserObject(
        user, [&](BSTR cls, BSTR name) { return as<IADsContainer>(container)->Delete(cls, name); });
    return FAILED(hr) ? hr : 0;
}

long dirChangePassword(void *user, const char *oldPassword, const char *newPassword)
{
    // Counted in code-page bytes: 512 pass, 513 give E_INVALIDARG before any wide copy exists.
    // Neither text may be null, as strlen reads both.
    if (strlen(oldPassword) > kPasswordMax || strlen(newPassword) > kPasswordMax)
        return E_INVALIDARG;
    BSTR before = wide(oldPassword);
    BSTR after = wide(newPassword);
    HRESULT hr = E_OUTOFMEMORY;
    if (before != nullptr && after != nullptr)
        hr = as<IADsUser>(user)->ChangePassword(before, after);
    freeSecret(before);
    freeSecret(after);
    return FAILED(hr) ? hr : 0;
}

// step is written on failure only, with the name of the step that failed; on success it keeps its
// value.
long dirComputers(void *container, dirVisitFn visit, void *ctx, const char **step)
{
    IADsContainer *c = as<IADsContainer>(container);
    wchar_t computerClass[] = L"Computer";
    LPWSTR classes[] = {computerClass};
    VARIANT filter;
    VariantInit(&filter);
    HRESULT hr = ADsBuildVarArrayStr(classes, 1, &filter);
    if (FAILED(hr)) {
        *step = "ADsBuildArrayStr";
        return hr;
    }
    // Set before the enumerator is asked for, so that the walk is limited to computers; the filter
    // stays on the container object for later walks.
    hr = c->put_Filter(filter);
    VariantClear(&filter);
    if (FAILED(hr)) {
        *step = "put_Filter";
        return hr;
    }
    IUnknown *items = nullptr;
    hr = c->get__NewEnum(&items);
    if (FAILED(hr)) {
        *step = "get__NewEnum";
        return hr;
    }
    hr = walkObjects(items, visit, ctx);
    items->Release();
    if (FAILED(hr))
        *step = "QueryInterface";
    return hr;
}

int sysLogon(const char *user, const char *domain, const char *password, int interactive,
             unsigned *error)
{
    HANDLE token = nullptr;
    if (LogonUserA(user, domain, password,
                   interactive ? LOGON32_LOGON_INTERACTIVE : LOGON32_LOGON_BATCH,
                   LOGON32_PROVIDER_DEFAULT, &token)) {
        // Only the success counts: the token is closed at once and nothing runs as the user.
        CloseHandle(token);
        return 1;
    }
    *error = GetLastError();
    return 0;
}

void *sysFileSecurity(void *fileHandle)
{
    // The SACL is not asked for, as reading it needs a privilege; the parts named here need
    // READ_CONTROL on the handle.
    return getObjectSD(fileHandle, SD_KIND_KERNEL,
                       OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                           DACL_SECURITY_INFORMATION,
                       "initIdLib");
}

time_t sysNow()
{
    return time(nullptr);
}

} // namespace

extern "C" {

// Filled by position, so the order must be that of identSeam's fields. dirSetPassword and
// dirDeleteUser have the same signature: swapped, they would still compile.
const identSeam identSeamSystem_ = {
    dirOpen,           dirRelease,    dirUserProperty, dirGroupMembers, dirGroupIsMember,
    dirComputerParent, dirCreateUser, dirSetPassword,  dirCommit,       dirDeleteUser,
    dirChangePassword, dirComputers,  sysLogon,        sysFileSecurity, sysNow,
};

// The pointer itself is not const, so calls made through it can be led to another table.
const identSeam *identSeam_ = &identSeamSystem_;
}
