// Stand-in for a site's egroup: prints the members of the group named by its arguments as
// "member-<option>-<group>".
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    printf("member%s-%s", argv[1], argv[2]);
    return 0;
}
