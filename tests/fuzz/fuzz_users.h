// A user and group database of the fuzz program's own, in place of the system's: the readers
// look up every name they meet, and the system's answer for an unknown name costs two look-ups
// of a quarter millisecond each and differs from machine to machine. Defined in the program, these
// take the place of the C library's for the whole program. Include in one source file only.
#ifndef QZ_TESTS_FUZZ_USERS_H
#define QZ_TESTS_FUZZ_USERS_H

#include <grp.h>
#include <pwd.h>

#include <cstring>

extern "C" struct passwd *getpwnam(const char *name)
{
    static char userName[64];
    static char empty[] = "";
    static struct passwd record;
    static const char *const known[] = {"root", "admin", "user1", "user2"};
    for (unsigned i = 0; i < sizeof known / sizeof known[0]; i++) {
        if (strcmp(name, known[i]) != 0)
            continue;
        strcpy(userName, known[i]);
        record = {};
        record.pw_name = userName;
        record.pw_passwd = empty;
        record.pw_uid = 1000 + i;
        record.pw_gid = 100;
        record.pw_dir = empty;
        record.pw_shell = empty;
        return &record;
    }
    return nullptr;
}

extern "C" struct group *getgrnam(const char *name)
{
    static char groupName[] = "staff";
    static char member1[] = "user1";
    static char member2[] = "nobodyknown";
    static char *members[] = {member1, member2, nullptr};
    static char empty[] = "";
    static struct group record;
    if (strcmp(name, groupName) != 0)
        return nullptr;
    record = {};
    record.gr_name = groupName;
    record.gr_passwd = empty;
    record.gr_gid = 100;
    record.gr_mem = members;
    return &record;
}

#endif
