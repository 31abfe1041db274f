! The kernel of main.c: `steps` steps of the velocity Verlet scheme for the
! pendulum theta'' = -sin(theta), in tunable form: two quantities, the
! state (angle and velocity) and the acceleration, whose sine is taken in
! its precision.
#include "covtune.fh"
subroutine pendulum_steps(theta, omega, steps, dt) bind(c, name='pendulum_steps')
  use, intrinsic :: iso_c_binding, only: c_double, c_int
  implicit none
  real(c_double), intent(inout) :: theta, omega
  integer(c_int), value :: steps
  real(c_double), value :: dt
  integer, parameter :: ws = COVTUNE_K(state, 8)
  integer, parameter :: wa = COVTUNE_K(accel, 8)
  real(ws) :: x, v, h
  real(wa) :: a
  integer :: k
  x = real(theta, ws)
  v = real(omega, ws)
  h = real(dt, ws)
  a = -sin(real(x, wa))
  do k = 1, steps
    v = v + real(a, ws) * (h / 2)
    x = x + v * h
    a = -sin(real(x, wa))
    v = v + real(a, ws) * (h / 2)
  end do
  theta = real(x, c_double)
  omega = real(v, c_double)
end subroutine pendulum_steps
