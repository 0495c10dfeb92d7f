# What the keeper and the relay of scripts/wine-run both know of processes (perl, as its core in
# Debian has it: no module outside perl-base).
use strict;
use warnings;

# A file of /proc whole (a name in it may hold a newline), or undef.
sub whole {
  open(my $f, "<", $_[0]) or return undef;
  local $/;
  return <$f>;
}

# The folder of the wine binary a program runs under, through the links at its name ("" where
# it has none).
sub wine_dir {
  my ($d, $n) = ($_[0], 0);
  while (defined(my $l = readlink $d)) {
    return "" if ++$n > 40;
    $d = $l =~ m{^/} ? $l : ($d =~ s{[^/]*$}{}r) . $l;
  }
  return $d =~ m{^(/.*)/[^/]+$} ? $1 : "";
}

# Whether a process is one of wine's own that every program of a prefix shares: its server, its
# services, the desktop. Wine starts them from the first program that needs them, so one may
# still come up below a keeper; it is no program's, and lasts until wine itself ends it. Known
# by the binary it runs, wine's own beside the wine the program runs under, and by the Windows
# program wine runs in it: not by a name any program may take.
my $shared = qr/^c:\\windows\\system32\\
                (?:(?:services|winedevice|plugplay|svchost|rpcss)\.exe(?:\ |$)|explorer\.exe\ \/desktop$)/xi;
sub shared_by_wine {
  my ($id, $wine_dir) = @_;
  my $exe = readlink("/proc/$id/exe") // return 0;
  $exe =~ s/ \(deleted\)$//;
  return 0 unless length $wine_dir && $exe =~ m{^\Q$wine_dir\E/(wine[a-z0-9-]*)$};
  return 1 if $1 =~ /^wineserver(?:32|64)?$/;
  my $c = join " ", split /\0/, whole("/proc/$id/cmdline") // "";
  $c =~ s/ +$//;
  return $c =~ $shared;
}

1;
