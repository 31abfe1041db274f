! pi from the Basel series, sqrt(6 * sum of 1/k**2) for k = 1 to 1,000,000,
! in tunable form: three quantities, the term 1/k**2, the accumulator and
! the square root (the precision of sqrt follows its argument). Built with no
! configuration, everything is real(8): the reference.
!
! It follows the protocol covrun runs: the series timed on the monotonic
! clock, the result logged to log.cov through cov_log_ and checked against
! spec.cov through cov_check_, the nanoseconds in score.cov.
#include "covtune.fh"
program basel
  use, intrinsic :: iso_c_binding, only: c_int, c_int64_t
  use, intrinsic :: iso_fortran_env, only: error_unit
  implicit none
  integer, parameter :: wt = COVTUNE_K(term, 8)
  integer, parameter :: wa = COVTUNE_K(acc, 8)
  integer, parameter :: wr = COVTUNE_K(root, 8)
  interface
    function current_time_ns() bind(c, name='current_time_ns')
      import :: c_int64_t
      integer(c_int64_t) :: current_time_ns
    end function current_time_ns
  end interface
  external :: cov_log, cov_check
  integer(c_int) :: one = 1
  integer(c_int64_t) :: start, finish
  integer :: repetition, unit, status
  integer, volatile :: terms = 1000000
  real(wr) :: estimate
  real(10) :: logged

  start = current_time_ns()
  do repetition = 1, COVTUNE_REPETITIONS(20)
    estimate = series(terms)
  end do
  finish = current_time_ns()

  logged = real(estimate, 10)
  call cov_log(one, logged)
  call cov_check(one)

  open(newunit=unit, file='score.cov', status='replace', action='write', iostat=status)
  if (status /= 0) then
    write(error_unit, '(a)') "basel: cannot open 'score.cov'"
    stop 1
  end if
  write(unit, '(i0)') finish - start
  close(unit)

contains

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
