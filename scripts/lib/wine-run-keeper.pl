# The keeper of a program that scripts/wine-run runs: everything the program starts, in any
# session or process group, stays below it, and ends with the program or with the runner.
#
# Arguments: the runner's pid, the program's name, the fds of the program's standard output and
# error, then the command. Two processes keep the program, each a child subreaper (a child whose
# parent is gone becomes its child): the keeper, the runner's child, and below it the program's
# parent, which gives the program a session of its own. Whichever of the two is killed alone,
# the other ends the program's tree: the program's parent by a parent-death signal (TERM) tied
# to the keeper, the keeper by taking up the orphans of the program's parent. The keeper is
# started with a parent-death signal (TERM, setpriv --pdeathsig) where the runner could set one,
# and the runner sends it TERM when it is stopped; a TERM, INT or HUP ends the whole tree below
# it.
#
# A tree is ended from its top down, and only a child not yet waited for is signalled: its id is
# no other's then, and once it has ended its own children are ours, and next. Wine's own
# processes that every program of the prefix shares (its server, services, the desktop) are no
# program's: where wine starts one below a keeper, it is neither ended nor named.
#
# Its output is the runner's word pipe alone, which nothing below it inherits (the program gets
# its own outputs; the perl pipes are close-on-exec).
#
# On the standard output, for the runner: "PROGRAM PARENT" (the program's id and its parent's)
# once the program runs; when it has ended by itself, "left ID COMMAND" for each process it left
# running, which is then ended ("more N" for those past the pipe's room), and last "status N"
# (128 and the signal's number for a program ended by a signal, as the shell says it). A keeper
# that ends otherwise says no status.
use strict;
use warnings;
use POSIX ();

my ($runner, $name, $out, $err, @command) = @ARGV;
# (whole, shared_by_wine)
require(($0 =~ s{[^/]*$}{}r) . "wine-run-shared.pl");
my $wine_dir = wine_dir($command[0]);
my $tick = POSIX::sysconf(POSIX::_SC_CLK_TCK());
sub now { (POSIX::times())[0] / $tick }

# (PR_SET_CHILD_SUBREAPER 36, PR_SET_PDEATHSIG 1)
my $no_prctl = eval { no warnings; require "syscall.ph"; "" } // "no syscall.ph for prctl";
sub prctl {
  return $no_prctl if length $no_prctl;
  my @a = (@_, (0) x (5 - @_));
  return syscall(&SYS_prctl, @a) == 0 ? "" : "$!";
}

# This process's children, by id: their state (Z: ended, not yet waited for).
sub children {
  my %k;
  opendir(my $d, "/proc") or return %k;
  for my $id (grep { /^[0-9]+$/ } readdir $d) {
    my $s = whole("/proc/$id/stat");
    # (Its fields after the name, which may hold any byte: state, parent, ...)
    $k{$id} = $1 if defined $s && $s =~ /.*\) (\S) ([0-9]+) /s && $2 == $$;
  }
  return %k;
}

# Its command line; where it has none (emptied, or read in the midst of an exec), its short name
# in brackets, as ps shows it.
sub command_of {
  my $c = whole("/proc/$_[0]/cmdline") // "";
  $c =~ tr/\0/ /;
  $c =~ s/ +$//;
  if ($c eq "") {
    my $n = whole("/proc/$_[0]/comm") // "";
    $n =~ s/\n$//;
    $c = "[$n]" if length $n;
  }
  # (One line: a control byte in a name is said as ps says it.)
  $c =~ tr/\x00-\x1f\x7f/?/;
  return $c;
}

# Ends every process below this one but wine's shared ones, and says which it ended ("ID
# COMMAND", each once).
sub sweep {
  my (@ended, %said, %spared);
  # (A process in an uninterruptible wait does not end at once: bounded.)
  my $until = now() + 10;
  while (now() < $until) {
    my %k = children();
    for my $id (grep { $k{$_} ne "Z" && !exists $spared{$_} } keys %k) {
      $spared{$id} = shared_by_wine($id, $wine_dir);
    }
    my @kill = sort { $a <=> $b } grep { $k{$_} ne "Z" && !$spared{$_} } keys %k;
    my @dead = grep { $k{$_} eq "Z" } keys %k;
    last unless @kill || @dead;
    for my $id (@kill) {
      push @ended, "$id " . command_of($id) unless $said{$id}++;
      kill "KILL", $id;
    }
    for my $id (@kill, @dead) {
      while (waitpid($id, POSIX::WNOHANG()) == 0 && now() < $until) { select(undef, undef, undef, 0.01) }
    }
  }
  return @ended;
}

my ($prog, $parent);
sub stop {
  $SIG{$_} = "IGNORE" for qw(TERM INT HUP);
  sweep();
  POSIX::_exit(128 + 15);
}
sub status_of { POSIX::WIFSIGNALED($_[0]) ? 128 + POSIX::WTERMSIG($_[0]) : POSIX::WEXITSTATUS($_[0]) }

# A group of its own: a kill of the runner's group (the runner and its relay) is then the
# runner's end, which the keeper outlives to end the program's tree.
POSIX::setpgid(0, 0);
# The runner ended before its parent-death signal was set: nothing to run.
POSIX::_exit(128 + 15) if getppid() != $runner;
my $why = prctl(36, 1);
print STDERR "wine-run: no child subreaper here ($why): what $name starts will not end with",
             " it\n" if length $why;

# (No signal is taken before the program has its session: the child says it by closing the
# pipe, at its exec.)
my $block = POSIX::SigSet->new(POSIX::SIGTERM(), POSIX::SIGINT(), POSIX::SIGHUP());
POSIX::sigprocmask(POSIX::SIG_BLOCK(), $block);
$SIG{$_} = \&stop for qw(TERM INT HUP);
my $keeper = $$;
$parent = fork;
die "wine-run: $name could not be started: $!\n" unless defined $parent;
if ($parent) {
  # The keeper: the program's parent speaks to the runner.
  open(STDOUT, ">", "/dev/null");
  POSIX::sigprocmask(POSIX::SIG_UNBLOCK(), $block);
  while (1) {
    my $k = waitpid(-1, 0);
    next if $k == -1 && $!{EINTR};
    last if $k == -1;
    next if $k != $parent;
    my $status = $?;
    # The program's parent killed: its orphans are ours.
    sweep() if POSIX::WIFSIGNALED($status);
    POSIX::_exit(status_of($status));
  }
  POSIX::_exit(1);
}

# The program's parent: a group of its own too (a kill of the keeper's group leaves it to end
# the tree), and ended with the keeper.
POSIX::setpgid(0, 0);
prctl(1, POSIX::SIGTERM());
POSIX::_exit(128 + 15) if getppid() != $keeper;
prctl(36, 1);
pipe(my $started, my $starting) or die "wine-run: no pipe for ${name}'s start: $!\n";
my $pid = fork;
if (defined $pid && $pid == 0) {
  close $started;
  POSIX::setsid();
  $SIG{$_} = "DEFAULT" for qw(TERM INT HUP);
  POSIX::sigprocmask(POSIX::SIG_UNBLOCK(), $block);
  POSIX::dup2($out, 1) if $out != 1;
  POSIX::dup2($err, 2) if $err != 2;
  POSIX::close($_) for grep { $_ > 2 } $out, $err;
  { no warnings "exec"; exec { $command[0] } @command; }
  print STDERR "wine-run: $command[0] could not be started: $!\n";
  POSIX::_exit(127);
}
die "wine-run: $name could not be started: $!\n" unless defined $pid;
$prog = $pid;
close $starting;
while (1) { my $n = sysread($started, my $b, 1); last if defined $n || !$!{EINTR} }
close $started;
POSIX::close($_) for grep { $_ > 2 } $out, $err;
$| = 1;
print STDOUT "$prog $$\n";
POSIX::sigprocmask(POSIX::SIG_UNBLOCK(), $block);

# Every child ended is waited for (the ones it was given too), until the program; then what is
# left below is named and ended.
while (1) {
  my $k = waitpid(-1, 0);
  next if $k == -1 && $!{EINTR};
  last if $k == -1;
  next if $k != $prog;
  my $status = status_of($?);
  $SIG{$_} = "IGNORE" for qw(TERM INT HUP);
  # (The runner reads this once the keeper has ended: within a pipe's room. A command is cut
  # at 200 bytes, and past the room only the count of the rest is said.)
  my ($room, $more) = (60000, 0);
  for (sweep()) {
    my $line = "left " . substr($_, 0, 200) . "\n";
    if ($more || length $line > $room) { $more++; next }
    print STDOUT $line;
    $room -= length $line;
  }
  print STDOUT "more $more\n" if $more;
  print STDOUT "status $status\n";
  POSIX::_exit($status);
}
POSIX::_exit(1);
