! An integer where a value goes: it must not compile.
program wrong_kind
  use covlog
  implicit none
  integer :: k(2) = 1
  call cov_log(k)
end program wrong_kind
