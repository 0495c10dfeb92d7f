# The relay of scripts/wine-run: passes a program's output on as the bytes come (perl, as its
# core in Debian has it: no module outside perl-base).
#
# Arguments: the program's name, the wine it runs under, the linger time, the end's pipe, a folder
# fd of the program's /proc entry (-1: none) and its pid, then the pipes' ends as in:out fd pairs.
# The runner writes a byte into the end's pipe when it has waited for the program: what the program
# wrote is in the pipes by then, and is passed on; then the pipes get 1 s to close, and what holds
# them after that is named. The end's pipe closed without that byte, the runner ended first (a
# kill): what is in the pipes is passed on, and nothing is said of the program, which the runner did
# not see end. Ends with 1 where an output could not take the bytes.
use strict;
use warnings;
use POSIX ();

my ($name, $wine, $linger, $end, $pin, $pid, @pairs) = @ARGV;
$SIG{PIPE} = "IGNORE";
my $tick = POSIX::sysconf(POSIX::_SC_CLK_TCK());
sub now { (POSIX::times())[0] / $tick }
my (@in, %lost, $failed);
for (@pairs) {
  my ($i, $o) = split /:/;
  open(my $r, "<&=", $i) or die "wine-run: the relay has no fd $i: $!\n";
  push @in, { r => $r, fd => $i, out => $o, ino => (stat $r)[1], head => "" };
}
my ($closed, $said, $last) = (0, 0, now());

# Whether the tests have come to their last line: read once, as the bytes pass.
sub scan {
  my ($s, $text) = ($_[0], $_[0]{head} . $_[1]);
  my $nl = rindex($text, "\n");
  if ($nl >= 0) {
    my $lines = substr($text, 0, $nl + 1);
    while ($lines =~ /^(?:(\[  (?:PASSED|FAILED)  \] [0-9]+ tests?[.,])|\[ RUN      \]|Repeating all tests)/mg) {
      $closed = defined $1 ? 1 : 0;
    }
    $text = substr($text, $nl + 1);
  }
  # (A line is matched by its first bytes.)
  $s->{head} = substr($text, 0, 64);
}

sub put {
  my ($fd, $buf) = @_;
  return if $lost{$fd};
  my $off = 0;
  while ($off < length $buf) {
    my $n = POSIX::write($fd, substr($buf, $off), length($buf) - $off);
    if (defined $n) { $off += $n; next }
    next if $!{EINTR};
    if ($!{EAGAIN}) { my $w = ""; vec($w, $fd, 1) = 1; select(undef, $w, undef, undef); next }
    $failed //= "$!";
    $lost{$fd} = 1;
    return;
  }
}

sub pump {
  my $s = shift;
  my $n = sysread($s->{r}, my $buf, 65536);
  if (!defined $n) { return 0 if $!{EINTR} || $!{EAGAIN}; $n = 0 }
  if ($n == 0) { $s->{eof} = 1; return 0 }
  $last = now();
  scan($s, $buf);
  put($s->{out}, $buf);
  return $n;
}

sub ready {
  my ($t, @with) = @_;
  my $in = "";
  vec($in, $_, 1) = 1 for (map { $_->{fd} } grep { !$_->{eof} } @in), @with;
  my $n = select(my $out = $in, undef, undef, $t);
  if ($n < 0) { return "" if $!{EINTR}; die "wine-run: the relay could not wait: $!\n" }
  return $n > 0 ? $out : "";
}

sub readable { my ($v, $fd) = @_; return length $v && vec($v, $fd, 1) }

while (1) {
  my $t;
  $t = ($last + $linger - now()) > 0 ? $last + $linger - now() : 0 if $closed && !$said;
  my $v = ready($t, $end);
  readable($v, $_->{fd}) && pump($_) for @in;
  last if readable($v, $end);
  if ($closed && !$said && now() - $last >= $linger) {
    my $threads = "";
    if ($pin >= 0 && opendir(my $d, "/proc/self/fd/$pin/task")) {
      $threads = ", " . scalar(grep { !/^\./ } readdir $d) . " threads";
    }
    print STDERR "wine-run: $name has not ended $linger s after its tests' last line: the",
                 " program itself holds it (pid $pid$threads)\n";
    $said = 1;
  }
}
# (POSIX::read says "0 but true" at the end of a pipe.)
my $n = POSIX::read($end, my $word, 1);
my $waited = defined $n && $n > 0;

# What the program wrote before it ended (a pipe's worth at most: what comes after is not
# its), in the order it comes.
my $budget = 1 << 20;
while ($budget > 0 && grep { !$_->{eof} } @in) {
  my $v = ready(0);
  last unless length $v;
  readable($v, $_->{fd}) && ($budget -= pump($_)) for @in;
}
my $until = now() + 1;
while ((grep { !$_->{eof} } @in) && now() < $until) {
  my $v = ready($until - now());
  readable($v, $_->{fd}) && pump($_) for @in;
}
my %held = map { ("pipe:[$_->{ino}]" => 1) } grep { !$_->{eof} } @in;
if (%held && $waited) {
  my (@who, $wine_own);
  # (shared_by_wine, wine_dir)
  require(($0 =~ s{[^/]*$}{}r) . "wine-run-shared.pl");
  my $wine_dir = wine_dir($wine);
  opendir(my $p, "/proc");
  for my $id (sort { $a <=> $b } grep { /^[0-9]+$/ && $_ != $$ } readdir $p) {
    opendir(my $f, "/proc/$id/fd") or next;
    next unless grep { my $l = readlink("/proc/$id/fd/$_"); defined $l && $held{$l} } readdir $f;
    # (Wine's own shared processes take a program's outputs along: theirs to hold, not named.)
    if (shared_by_wine($id, $wine_dir)) { $wine_own = 1; next }
    my $cmd = "";
    if (open(my $c, "<", "/proc/$id/cmdline")) { local $/; $cmd = <$c> // "" }
    $cmd =~ tr/\0/ /;
    $cmd =~ s/ +$//;
    push @who, "$id $cmd";
  }
  print STDERR "wine-run: $name has ended, and its output is still held open by what wine",
               " started from it, which is not waited for: ",
               (@who ? join("; ", @who) : "(processes that have ended since)"), "\n"
    if @who || !$wine_own;
}
if (defined $failed) {
  print STDERR "wine-run: ${name}'s output could not be passed on whole ($failed)\n";
  exit 1;
}
