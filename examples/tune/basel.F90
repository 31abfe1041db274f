! pi from the Basel series, sqrt(6 * sum of 1/k**2) for k = 1 to 1,000,000,
! in tunable form: three quantities, the term 1/k**2, the accumulator and
! the square root (the precision of sqrt follows its argument). Built with no
! configuration, everything is real(8): the reference.
!
! It follows the protocol covrun runs through covtune_protocol.fh: the
! series timed on the monotonic clock, the result logged to log.cov and
! checked against spec.cov, the nanoseconds in score.cov.
#include "covtune.fh"
program basel
  use, intrinsic :: iso_c_binding, only: c_int64_t
  implicit none
  integer, parameter :: wt = COVTUNE_K(term, 8)
  integer, parameter :: wa = COVTUNE_K(acc, 8)
  integer, parameter :: wr = COVTUNE_K(root, 8)
  integer(c_int64_t) :: start
  integer :: repetition
  integer, volatile :: terms = 1000000
  real(wr) :: estimate

  start = covtune_start()
  do repetition = 1, COVTUNE_REPETITIONS(20)
    estimate = series(terms)
  end do
  call covtune_finish(start, [real(estimate, 10)])

contains

#include "covtune_protocol.fh"

  function series(n) result(root)
    integer, intent(in) :: n
    real(wr) :: root
    real(wt) :: term
    real(wa) :: total
    integer :: k
    total = 0
    do k = 1, n
      term = 1.0_wt / (real(k, wt) * real(k, wt))
      total = total + real(term, wa)
    end do
    root = sqrt(6.0_wr * real(total, wr))
  end function series

end program basel
