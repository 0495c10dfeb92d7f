# The keeper of a program that scripts/wine-run runs: the program's parent, which gives it a
# session and process group of its own and ends that group with the runner.
#
# Arguments: the runner's pid, the program's name, the fds of the program's standard output and
# error, then the command. The program's id is said on the standard output, once it runs. Started with a parent-death signal (TERM, setpriv --pdeathsig) where
# the runner could set one, so that a KILL of the runner alone ends the program too; the runner
# sends TERM itself when it is stopped. Either ends the program's group at once: the program
# and what it started without a session of its own (a Unix child, a Windows child that
# "start /b" began, whose parent is gone). Wine's server and services, each in a session of
# its own, are left to the other programs that use them. The keeper is also a child subreaper:
# a child whose parent is gone is its own child, so that CTest, which at its time-out kills
# the runner and the processes below it, ends that child too. Ends with the program's status
# (128 and the signal's number for one ended by a signal), as the shell says it.
use strict;
use warnings;
use POSIX ();

my ($runner, $name, $out, $err, @command) = @ARGV;
my ($prog, $done);
sub stop {
  # (Its group is there while it is not waited for: the id is no other's.)
  kill "KILL", -$prog if $prog && !$done;
  POSIX::_exit(128 + 15);
}
$SIG{$_} = \&stop for qw(TERM INT HUP);
# A group of its own, too: a kill of the runner's group (the runner and its relay) is then the
# runner's end, which the keeper outlives to end the program's.
POSIX::setpgid(0, 0);
# The runner ended before its parent-death signal was set: nothing to run.
POSIX::_exit(128 + 15) if getppid() != $runner;

my $why = eval {
  no warnings;
  require "syscall.ph";
  # (PR_SET_CHILD_SUBREAPER)
  syscall(&SYS_prctl, 36, 1, 0, 0, 0) == 0 ? "" : "$!";
} // "no syscall.ph for prctl";
print STDERR "wine-run: no child subreaper here ($why): what $name starts will not end",
             " with CTest's time-out\n" if length $why;

# (No signal is taken before the program has its session: the child says it by closing the
# pipe, at its exec.)
my $block = POSIX::SigSet->new(POSIX::SIGTERM(), POSIX::SIGINT(), POSIX::SIGHUP());
POSIX::sigprocmask(POSIX::SIG_BLOCK(), $block);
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
# The program's id, for the runner, on our standard output.
print STDOUT "$prog\n";
close STDOUT;
POSIX::sigprocmask(POSIX::SIG_UNBLOCK(), $block);

# Every child ended is waited for (the ones it was given too), until the program.
while (1) {
  my $k = waitpid(-1, 0);
  next if $k == -1 && $!{EINTR};
  last if $k == -1;
  next if $k != $prog;
  $done = 1;
  POSIX::_exit(POSIX::WIFSIGNALED($?) ? 128 + POSIX::WTERMSIG($?) : POSIX::WEXITSTATUS($?));
}
POSIX::_exit(1);
